#include "permissions.hpp"

#include <algorithm>

namespace qb::context {
namespace {

// Granted to the application's own pages in the window "main": every service's standard
// set, and for the opener the path operation as well. Anything not listed is refused.
constexpr std::string_view kOwnPageOperations[] = {
    // events
    "event.emit", "event.emit_to", "event.listen", "event.unlisten",
    // application information
    "app.name", "app.version", "app.identifier", "app.shell_version", "app.bundle_type",
    "app.register_listener", "app.remove_listener",
    // images
    "image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
    // menus
    "menu.new", "menu.create_default", "menu.append", "menu.prepend", "menu.insert", "menu.remove",
    "menu.remove_at", "menu.get", "menu.items", "menu.popup", "menu.text", "menu.set_text",
    "menu.is_checked", "menu.set_checked", "menu.is_enabled", "menu.set_enabled",
    "menu.set_accelerator", "menu.set_icon", "menu.set_as_app_menu", "menu.set_as_window_menu",
    "menu.set_as_help_menu_macos", "menu.set_as_windows_menu_macos",
    // paths
    "path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.dirname",
    "path.extname", "path.basename", "path.is_absolute",
    // resources
    "resources.close",
    // tray
    "tray.get_by_id", "tray.new", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
    "tray.set_menu", "tray.set_show_menu_on_left_click", "tray.set_temp_dir_path", "tray.set_title",
    "tray.set_tooltip", "tray.set_visible",
    // web view: reading only, and the developer tools
    "webview.list", "webview.position", "webview.size", "webview.toggle_devtools",
    // window: reading only, and toggling maximized
    "window.list", "window.available_monitors", "window.current_monitor", "window.primary_monitor",
    "window.monitor_from_point", "window.cursor_position", "window.scale_factor", "window.theme",
    "window.title", "window.inner_position", "window.outer_position", "window.inner_size",
    "window.outer_size", "window.is_always_on_top", "window.is_closable", "window.is_decorated",
    "window.is_enabled", "window.is_focused", "window.is_fullscreen", "window.is_maximizable",
    "window.is_maximized", "window.is_minimizable", "window.is_minimized", "window.is_resizable",
    "window.is_visible", "window.toggle_maximize",
    // native dialogs
    "dialog.message", "dialog.open", "dialog.save",
    // page file-system access (bounded by its empty scope)
    "fs.exists", "fs.mkdir", "fs.read_dir", "fs.read_file", "fs.read_text_file",
    "fs.read_text_file_lines", "fs.read_text_file_lines_next",
    // opener (bounded by its scope)
    "opener.open_url", "opener.open_path", "opener.reveal_item",
    // operating-system information (no host name)
    "os.arch", "os.exe_extension", "os.family", "os.locale", "os.type", "os.platform", "os.version",
    // process control
    "process.exit", "process.restart",
};

// Also granted to remote pages of the window "main": the injected script subscribes to the
// menu events on the editor's and the site's pages.
constexpr std::string_view kRemotePageOperations[] = {"event.listen"};

constexpr std::string_view kMainWindow = "main";

// Remote pages are admitted by "*" rather than by one pattern per service origin: the
// navigation policy already decides which remote pages the window "main" may show, and the
// origins are run-time settings while this set is fixed before the first page loads. The
// window label still has to be "main".
constexpr std::string_view kAnyRemotePage = "*";

struct ScopeRow {
  std::string_view service;
  std::vector<std::string_view> allow_urls;
  std::vector<std::string_view> allow_paths;
};

// Service scopes. An empty scope admits nothing: page file-system access reaches no file.
const ScopeRow kServiceScopes[] = {
    {"fs", {}, {}},
    {"opener", {"mailto:*", "tel:*", "http://*", "https://*"}, {}},
};

// "*" stands for any run of characters; every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, text); });
}

bool entry_admits(const GrantEntry& entry, const Caller& caller) {
  if (entry.kind != caller.kind) return false;
  if (entry.kind == PageKind::Remote && !glob_match(entry.remote_url_pattern, caller.page_url)) return false;
  return any_match(entry.window_patterns, caller.window_label) ||
         any_match(entry.webview_patterns, caller.webview_label);
}

std::vector<std::string> to_strings(const std::vector<std::string_view>& v) {
  return {v.begin(), v.end()};
}

// A path that climbs out of a directory could match an allowed prefix textually while naming
// a file outside it, so such a path is never inside a scope.
bool has_parent_step(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

const Scope* scope_of(const PermissionSet& set, std::string_view service) {
  auto it = set.service_scopes.find(std::string(service));
  return it == set.service_scopes.end() ? nullptr : &it->second;
}

}  // namespace

PermissionSet build_permission_set() {
  PermissionSet set;
  GrantEntry own{PageKind::Own, "", {std::string(kMainWindow)}, {}};
  GrantEntry remote{PageKind::Remote, std::string(kAnyRemotePage), {std::string(kMainWindow)}, {}};
  for (auto op : kOwnPageOperations) set.grants[std::string(op)].push_back(own);
  for (auto op : kRemotePageOperations) set.grants[std::string(op)].push_back(remote);
  for (const auto& row : kServiceScopes)
    set.service_scopes[std::string(row.service)] = Scope{to_strings(row.allow_urls), to_strings(row.allow_paths), {}};
  return set;
}

std::string judge(const PermissionSet& set, std::string_view operation, const Caller& caller) {
  std::string where = " on window \"" + caller.window_label + "\" (" +
                      (caller.kind == PageKind::Own ? "own page" : "remote page") + ")";
  if (std::find(set.refused.begin(), set.refused.end(), operation) != set.refused.end())
    return "operation " + std::string(operation) + " is refused" + where;
  auto it = set.grants.find(std::string(operation));
  if (it != set.grants.end() &&
      std::any_of(it->second.begin(), it->second.end(), [&](const GrantEntry& e) { return entry_admits(e, caller); }))
    return "";
  return "operation " + std::string(operation) + " not allowed" + where;
}

// A service without a scope of its own has nothing inside it: only the services that hold
// addresses or paths are ever asked, and a misspelt name must not open everything.
bool url_in_scope(const PermissionSet& set, std::string_view service, std::string_view url) {
  const Scope* scope = scope_of(set, service);
  if (scope == nullptr || any_match(scope->deny, url)) return false;
  return any_match(scope->allow_urls, url);
}

bool path_in_scope(const PermissionSet& set, std::string_view service, std::string_view path) {
  const Scope* scope = scope_of(set, service);
  if (scope == nullptr || has_parent_step(path) || any_match(scope->deny, path)) return false;
  return any_match(scope->allow_paths, path);
}

}  // namespace qb::context
