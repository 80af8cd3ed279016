#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include "base/files.hpp"
#include "commands/shell_commands.hpp"
#include "documents/known_paths.hpp"
#include "pages.hpp"
#include "routing.hpp"
#include "save_hook.hpp"

namespace qb::commands {

Json go_home(const App& app) {
  if (auto window = main_window(app)) open_app_page(*window, pages::kHome);
  return nullptr;
}

namespace {

// A page's path is outside input: only what this run wrote or registered reaches the system.
constexpr const char* kUnknownPath = "Only files that Quillbox opened or saved can be opened or shown.";

}  // namespace

std::expected<Json, std::string> open_path(const App& app, const std::string& path) {
  if (!documents::may_hand_to_system(*app.state, path)) return std::unexpected(std::string(kUnknownPath));
  if (auto r = app.shell->open_path(path); !r) return std::unexpected(r.error());
  return nullptr;
}

std::expected<Json, std::string> open_external(const App& app, const std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return std::unexpected(std::string("Only http(s) URLs are allowed."));
  if (auto r = app.shell->open_url(url); !r) return std::unexpected(r.error());
  return nullptr;
}

std::expected<Json, std::string> reveal_in_folder(const App& app, const std::string& path) {
  if (!documents::may_hand_to_system(*app.state, path)) return std::unexpected(std::string(kUnknownPath));
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(files::os_error(ec.value()));
  if (auto r = app.shell->reveal(resolved.string()); !r) return std::unexpected(r.error());
  return nullptr;
}

Json platform_name() { return "linux"; }

Json trigger_save_in_editor(const App& app) {
  if (auto window = main_window(app)) window->eval(save_hook_script());
  return nullptr;
}

}  // namespace qb::commands
