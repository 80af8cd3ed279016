#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "commands/shell_commands.hpp"
#include "documents/document_types.hpp"
#include "documents/known_paths.hpp"
#include "documents/local_names.hpp"
#include "net/url.hpp"
#include "pages.hpp"
#include "navigate.hpp"
#include "window/save_hook.hpp"
#include "base/try.hpp"

namespace qb::commands {

Json go_home(const App& app) {
  if (auto window = main_window(app)) open_app_page(*window, pages::kHome);
  return nullptr;
}

namespace {

// A page's path is outside input: only what this run wrote or registered reaches the system.
constexpr const char* kUnknownPath = "Only files that Quillbox opened or saved can be opened or shown.";
constexpr const char* kGone = "The file no longer exists.";
constexpr const char* kNotADocument =
    "Only documents (PDF, image, office and text files) are opened from Quillbox; use \"Show in folder\" to find "
    "this file.";

// The path a page named, when it is one this run may hand to the system.
std::optional<std::string> known_local_path(const App& app, const std::string& text) {
  auto path = documents::path_from_page(text);
  if (!path || !documents::may_hand_to_system(*app.state, *path)) return std::nullopt;
  return path;
}

bool has_control_or_space(std::string_view url) {
  for (std::size_t i = 0; i < url.size();) {
    auto [cp, length] = text::code_point_at(url, i);
    if (text::is_control(cp) || text::is_unicode_space(cp)) return true;
    i += length;
  }
  return false;
}

// An address handed to the browser is one whole http(s) address: a line feed or a blank could
// make the handler read it as more than one. The bare prefix has nothing to split and stays
// allowed.
bool is_browser_address(const std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  if (has_control_or_space(url)) return false;
  return url == "http://" || url == "https://" || net::parse_url(url).has_value();
}

}  // namespace

std::expected<Json, std::string> open_path(const App& app, const std::string& text) {
  auto path = known_local_path(app, text);
  if (!path) return std::unexpected(std::string(kUnknownPath));
  std::error_code ec;
  auto type = std::filesystem::status(*path, ec).type();
  if (type == std::filesystem::file_type::not_found) return std::unexpected(std::string(kGone));
  // A folder of the list opens in the file manager; a file only when the system would view it.
  if (type != std::filesystem::file_type::directory && !documents::is_document_file_name(*path))
    return std::unexpected(std::string(kNotADocument));
  QB_TRY(app.shell->open_path(*path));
  return nullptr;
}

std::expected<Json, std::string> open_external(const App& app, const std::string& url) {
  if (!is_browser_address(url)) return std::unexpected(std::string("Only http(s) URLs are allowed."));
  QB_TRY(app.shell->open_url(url));
  return nullptr;
}

std::expected<Json, std::string> reveal_in_folder(const App& app, const std::string& text) {
  auto path = known_local_path(app, text);
  if (!path) return std::unexpected(std::string(kUnknownPath));
  std::error_code ec;
  auto resolved = std::filesystem::canonical(*path, ec);
  if (ec) return std::unexpected(files::os_error(ec.value()));
  QB_TRY(app.shell->reveal(resolved.string()));
  return nullptr;
}

Json platform_name() { return "linux"; }

Json trigger_save_in_editor(const App& app) {
  if (auto window = main_window(app)) (void)window->eval(save_hook_script());
  return nullptr;
}

}  // namespace qb::commands
