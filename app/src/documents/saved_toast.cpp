// The notice a page shows after a document was written.
#include <fmt/format.h>

#include "documents/local_names.hpp"
#include "documents/saving.hpp"
#include "base/log.hpp"
#include "js_literal.hpp"

namespace qb::documents {

// A path with no plain file name falls back to "document.pdf"; the path goes through path_for_page
// so non-UTF-8 bytes reach the page as a file address.
std::string saved_toast_script(const std::filesystem::path& path, std::size_t size) {
  std::string name = file_name_of(path).value_or("document.pdf");
  std::string payload = fmt::format(R"({{"name":{},"path":{},"size":{}}})", js_string_literal(name),
                                    js_string_literal(path_for_page(path.native())), size);
  // Before the page installs its helper the script only warns in the console, so the notice is
  // lost, not the save.
  return fmt::format(
      "if (window.__quillboxShowSavedToast) {{ window.__quillboxShowSavedToast({}); }} else {{ console.warn('[quillbox] "
      "toast helper not yet installed'); }}",
      payload);
}

void show_saved_toast(const App& app, const std::filesystem::path& path, std::size_t size) {
  auto window = main_window(app);
  if (!window) return;
  std::string script = saved_toast_script(path, size);
  log::get(targets::commands)->info("[mirror] dispatching saved toast for {}", path.string());
  // An eval failure is only logged, so the caller's save still succeeds.
  if (auto evaluated = window->eval(script); !evaluated)
    log::get(targets::commands)->warn("[mirror] eval failed: {}", evaluated.error());
}

}  // namespace qb::documents
