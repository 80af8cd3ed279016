#pragma once
// The GTK shell object. Internal to shell/gtk: the application sees only shell::Shell.
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "shell/gtk/window.hpp"
#include "shell/shell.hpp"

namespace qb::shell::gtk {

class GtkShell final : public Shell {
 public:
  explicit GtkShell(context::AppContext context);

  // Shell
  std::shared_ptr<Window> main_window() override;
  std::expected<void, std::string> set_menu(std::vector<Submenu> menus, AboutInfo about,
                                            std::function<void(const std::string& id)> handler) override;
  std::expected<void, std::string> create_window(WindowSettings settings) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> open_path(const std::string& path) override;
  std::expected<void, std::string> reveal(const std::string& absolute_path) override;
  void pick_file(FileDialog dialog, rt::OneShotSender<std::optional<std::string>> answer) override;
  void pick_save_path(FileDialog dialog, rt::OneShotSender<std::optional<std::string>> answer) override;
  void pick_folder(FileDialog dialog, rt::OneShotSender<std::optional<std::string>> answer) override;
  std::optional<std::string> app_data_dir() override;
  std::optional<std::string> download_dir() override;

  // The rest of shell/gtk, main thread only unless noted.
  int run(AppHooks hooks, int argc, char** argv);  // the thread that calls it becomes "main"
  const context::AppContext& context() const { return context_; }
  GtkApplication* application() const { return app_; }
  // The window that has the focus or was focused last, when it is one of ours.
  WindowParts* active_parts();
  // The window "main", when it is open.
  WindowParts* main_parts();
  void show_about();
  void show_message(const std::string& message);
  void activate_menu_item(const std::string& id);
  void run_standard_item(MenuItemKind kind);
  void on_window_destroyed(const std::string& label);

 private:
  // The first command line, the first open or activation: runs the setup hook once.
  bool ensure_setup();
  int on_command_line(GApplicationCommandLine* command_line);
  void on_open(GFile** files, int count);
  void request_exit(int code);
  void request_restart();
  core::BridgeHost bridge_host();
  void open_dialog(GtkFileChooserAction action, FileDialog dialog,
                   rt::OneShotSender<std::optional<std::string>> answer);

  static int command_line_cb(GApplication*, GApplicationCommandLine*, gpointer self);
  static void open_cb(GApplication*, GFile**, int, const char*, gpointer self);
  static void activate_cb(GApplication*, gpointer self);

  context::AppContext context_;
  AppHooks hooks_;
  GtkApplication* app_ = nullptr;
  // Held from the check on: the bus keeps one connection while someone holds it, and the
  // application then registers on that one instead of opening another.
  GObjectPtr<GDBusConnection> session_bus_;
  bool setup_done_ = false;
  bool scheme_registered_ = false;
  bool icon_installed_ = false;  // the default window icon, once the first shown window has drawn
  int window_serial_ = 0;
  std::optional<int> exit_code_;  // set when the process must end with a status of its own
  bool restart_ = false;
  AboutInfo about_;
  std::function<void(const std::string&)> menu_handler_;

  // Main thread: the windows themselves.
  std::map<std::string, std::shared_ptr<WindowParts>> windows_;
  // Any thread: the handles the application holds.
  std::mutex handles_mutex_;
  std::map<std::string, std::shared_ptr<WindowHandle>> handles_;
};

}  // namespace qb::shell::gtk
