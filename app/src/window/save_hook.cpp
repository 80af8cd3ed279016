#include "save_hook.hpp"

namespace qb {

// First an element marked as the save control; else the first button (or role="button")
// whose label mentions saving, where the label is the text content and only an element
// without text is known by its aria-label.
const std::string& save_hook_script() {
  static const std::string script = R"JS(
(() => {
  const hook = document.querySelector('[data-action="save"], [data-test="save"], button#save, button[name="save"]');
  const target = hook || Array.from(document.querySelectorAll('button, [role="button"]')).find((b) => /save/i.test(b.textContent || b.getAttribute('aria-label') || ''));
  if (target) target.click();
})()
)JS";
  return script;
}

}  // namespace qb
