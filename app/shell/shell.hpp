#pragma once
// The window shell as the application sees it. app/src reaches the window, the web view,
// dialogs and the opener only through these interfaces; shell/gtk implements them and
// tests use a recording fake.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/oneshot.hpp"

namespace qb::context {
struct AppContext;
}

namespace qb::shell {

// Objects keep their key order: pages read answers such as {"ok", "message", "isSubscribed"} in it.
using Json = nlohmann::ordered_json;

// The shell's name: it appears in the user agent and in its http host name.
inline constexpr const char* kShellName = "frame";
// The origin at which the embedded pages are served.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageOrigin = "app://localhost";
// The http host under which a shell without its own scheme would serve its pages.
inline constexpr const char* kShellHttpHost = "frame.localhost";

// An answer written out as JSON text already, on the thread that gathered it: one too large
// to build as values first (a library of hundreds of thousands of files).
struct JsonText {
  std::string text;
};

// Answers one page call, once. Thread-safe: the answer is carried to the main thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(Json value) = 0;
  // The page's bridge hands the text on as it is; any other responder reads it back.
  virtual void resolve_text(JsonText value) { resolve(Json::parse(value.text)); }
  virtual void reject(std::string message) = 0;
};

// A page's call of an application command, as the bridge hands it over.
struct Call {
  std::string name;
  Json args;  // the page's arguments (normally an object)
  std::shared_ptr<Responder> responder;
};

// Called on a runtime worker, never on the main thread; what must run there is posted.
// Returns false when the name is not a command; the bridge then rejects the call.
using CommandHandler = std::function<bool(Call&)>;

// The window "main". Every method may be called from any thread: work is posted to the
// main thread and not waited for.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Fails only when the address is refused by the web view before loading.
  virtual std::expected<void, std::string> navigate(const std::string& url) = 0;
  // Fails when the script cannot be handed to the window (it is closing).
  virtual std::expected<void, std::string> eval(const std::string& script) = 0;
  virtual void emit(const std::string& event, const Json& payload) = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  // Sets each Set-Cookie text for `url` in the web view's cookie store; `on_each_done` runs
  // once per text when the store confirms it (or at once for a text that yields no cookie).
  // Fails when the main-thread work cannot be scheduled.
  virtual std::expected<void, std::string> set_cookies(std::vector<std::string> set_cookie_texts,
                                                       std::string url,
                                                       std::function<void()> on_each_done) = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialog {
  std::string title;
  std::optional<std::string> default_name;
  std::vector<FileFilter> filters;
};

enum class MenuItemKind {
  Custom, Separator, About, Quit, CloseWindow, Undo, Redo, Cut, Copy, Paste, SelectAll,
  Fullscreen, Minimize
};

struct MenuItem {
  MenuItemKind kind = MenuItemKind::Custom;
  std::string id;     // Custom only
  std::string title;  // Custom only; standard items carry the shell's own titles
  std::string accelerator;  // "CmdOrCtrl+Shift+S" notation; empty for none
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

struct AboutInfo {
  std::string name;
  std::string version;
  std::string copyright;
};

struct Rgba {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

// The addresses the navigation handler lets a main frame load, for the web process to
// apply at once to each main-frame load before anything of it is requested: it cannot wait
// for the handler, which still hears of every such load and has the last word. The shell's
// own pages always pass; any other address passes when its host key is one listed here and
// the third piece of its path, split at every "/", is the one listed (any path when empty).
struct NavigationRule {
  struct Host {
    std::string key;
    std::string third_path_piece;
  };
  std::vector<Host> hosts;
};

struct WindowSettings {
  std::string label;
  std::string url;  // first page
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool visible = true;
  Rgba background;
  std::string user_agent;
  std::string init_script;  // main frame only, at document start, after the shell's scripts
  // The first page is painted without the GL compositor until another page loads: for a
  // spinner, the web process then sets up no GL before its first frame.
  bool first_page_without_compositor = false;
  // Called on the main thread for each main-frame navigation and new-window request;
  // answers at once.
  std::function<bool(const std::string& uri)> navigation_handler;
  NavigationRule navigation_rule;  // what the handler allows; only the own pages when empty
};

class Shell {
 public:
  virtual ~Shell() = default;

  // The window "main", or null when there is none.
  virtual std::shared_ptr<Window> main_window() = 0;

  // Main thread only (setup).
  virtual std::expected<void, std::string> set_menu(std::vector<Submenu> menus, AboutInfo about,
                                                    std::function<void(const std::string& id)> handler) = 0;
  virtual std::expected<void, std::string> create_window(WindowSettings settings) = 0;

  // The opener. Detached: success means the handler was started.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  virtual std::expected<void, std::string> open_path(const std::string& path) = 0;
  virtual std::expected<void, std::string> reveal(const std::string& absolute_path) = 0;

  // Dialogs: the answer (a path, or nothing on cancel) arrives through the one-shot.
  virtual void pick_file(FileDialog dialog, rt::OneShotSender<std::optional<std::string>> answer) = 0;
  virtual void pick_save_path(FileDialog dialog, rt::OneShotSender<std::optional<std::string>> answer) = 0;
  virtual void pick_folder(FileDialog dialog, rt::OneShotSender<std::optional<std::string>> answer) = 0;

  // The path service.
  virtual std::optional<std::string> app_data_dir() = 0;
  virtual std::optional<std::string> download_dir() = 0;
};

// What the application hands the shell when it builds it.
struct AppHooks {
  CommandHandler commands;
  // Runs once on the main thread when the loop is ready; an error ends the process.
  std::function<std::expected<void, std::string>()> setup;
  // A second launch's arguments and working directory (on a runtime task).
  std::function<void(std::vector<std::string> args, std::string cwd)> second_instance;
  // The system's open-documents event: file addresses (main thread).
  std::function<void(std::vector<std::string> uris)> open_documents;
};

}  // namespace qb::shell
