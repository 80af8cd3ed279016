/*
 * Builds the window's start-up text: a dev flag set to false and the two origins as globals, then
 * the injected script appended unchanged.
 */
#include "window/startup_script.hpp"

#include <cstddef>

#include "config.hpp"
#include "js_literal.hpp"

// The injected script, embedded by app/context at build time.
extern const unsigned char qb_inject_js[];
extern const std::size_t qb_inject_js_size;

namespace qb {

std::string build_startup_script(std::string_view editor_origin, std::string_view base_origin,
                                 std::string_view inject_text) {
  std::string script = "window.__quillboxIsDev = false;\n";
  script += "window.__quillboxEditorOrigin = " + js_string_literal(editor_origin) + ";\n";
  script += "window.__quillboxBaseOrigin = " + js_string_literal(base_origin) + ";\n";
  script += inject_text;
  return script;
}

std::string build_startup_script() {
  const std::string& editor = config::EDITOR_URL();
  const std::string& base = config::BASE_URL();
  // The embedded bytes are read as text of exactly their recorded size, so no terminator is relied
  // on.
  return build_startup_script(editor, base,
                              std::string_view(reinterpret_cast<const char*>(qb_inject_js), qb_inject_js_size));
}

}  // namespace qb
