/*
 * Looks up the shell's window, passing it on only when labelled "main".
 */
#include "app.hpp"

namespace qb {

std::shared_ptr<shell::Window> main_window(const App& app) {
  if (!app.shell) return nullptr;
  auto window = app.shell->main_window();
  if (window && window->label() != "main") return nullptr;
  return window;
}

}  // namespace qb
