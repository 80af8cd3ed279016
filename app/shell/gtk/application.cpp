// The GtkApplication: one instance per session through GApplication uniqueness on the D-Bus
// session bus. The primary instance runs the setup hook on its first command line; a second
// launch hands its arguments and working directory over and ends with status 0.
#include <unistd.h>

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "shell/core/paths.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/xdg_dirs.hpp"

namespace qb::shell::gtk {
namespace {

using SecondInstanceHook = std::function<void(std::vector<std::string>, std::string)>;

// Runs the hook on a worker, off the main loop's path.
rt::Task<void> hand_over(SecondInstanceHook hook, std::vector<std::string> args, std::string cwd) {
  // The parameters are taken by value, so the coroutine frame owns args and cwd after
  // on_command_line has returned.
  hook(std::move(args), std::move(cwd));
  co_return;
}

// Returns a null pointer when the bus cannot be reached; run then makes the application non-unique
// so that it still starts.
GObjectPtr<GDBusConnection> connect_session_bus() {
  g_autoptr(GError) error = nullptr;
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus)
    log::get(targets::shell)->info("[app] no session bus ({}); running without the single-instance guard",
                                   error->message);
  return bus;
}

// The bus name must be free before the new process asks for it.
void restart_process(const std::string& identifier, char** argv) {
  // The release is a separate synchronous call with a two-second timeout. Its result is ignored,
  // and when there is no bus the release is skipped.
  if (g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_autoptr(GVariant) released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        nullptr);
  }
  // execv returns only on failure, so reaching the log means this process goes on and run returns
  // 1.
  execv("/proc/self/exe", argv);
  log::get(targets::shell)->warn("[app] the application could not restart: {}", std::strerror(errno));
}

}  // namespace

GtkShell::GtkShell(context::AppContext context) : context_(std::move(context)) {
  // An empty identifier falls back to context::kIdentifier, which then names both the application
  // and its data directory.
  if (context_.settings.identifier.empty()) context_.settings.identifier = context::kIdentifier;
}

int GtkShell::run(AppHooks hooks, int argc, char** argv) {
  hooks_ = std::move(hooks);
  install_main_poster();
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN);
  session_bus_ = connect_session_bus();
  if (!session_bus_) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  app_ = gtk_application_new(context_.settings.identifier.c_str(), flags);
  g_signal_connect(app_, "command-line", G_CALLBACK(command_line_cb), this);
  g_signal_connect(app_, "open", G_CALLBACK(open_cb), this);
  g_signal_connect(app_, "activate", G_CALLBACK(activate_cb), this);
  int status = g_application_run(G_APPLICATION(app_), argc, argv);
  // A restart requested while the loop ran execs a new process once the loop has ended.
  if (restart_) {
    restart_process(context_.settings.identifier, argv);
    return 1;
  }
  // Nothing is torn down: the process ends with the loop.
  return exit_code_.value_or(status);
}

bool GtkShell::ensure_setup() {
  // Setup runs at most once. Later calls return false once any exit code is set, whether by a
  // failed setup or by request_exit.
  if (setup_done_) return !exit_code_;
  setup_done_ = true;
  // Having no setup hook counts as success.
  auto result = hooks_.setup ? hooks_.setup() : std::expected<void, std::string>{};
  if (result) return true;
  std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
  std::fflush(stderr);
  exit_code_ = 1;
  // Quits the loop, so run returns 1.
  g_application_quit(G_APPLICATION(app_));
  return false;
}

int GtkShell::on_command_line(GApplicationCommandLine* command_line) {
  // The primary instance's own command line runs setup, and its status is 0 or 1 according to the
  // result.
  if (!g_application_command_line_get_is_remote(command_line)) return ensure_setup() ? 0 : 1;
  int argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  const char* cwd = g_application_command_line_get_cwd(command_line);
  // A remote command line comes from a second launch. Its arguments and working directory go to
  // the hook on a task, and a missing cwd is passed as an empty string.
  if (hooks_.second_instance) rt::spawn(hand_over(hooks_.second_instance, std::move(args), cwd ? cwd : ""));
  return 0;  // the second launch's exit status
}

void GtkShell::on_open(GFile** files, int count) {
  // Opening files can be the first event the primary instance gets, so setup runs here too.
  if (!ensure_setup()) return;
  std::vector<std::string> uris;
  for (int i = 0; i < count; ++i) {
    g_autofree char* uri = g_file_get_uri(files[i]);
    // Copied into the vector before g_autofree frees the URI.
    uris.emplace_back(uri);
  }
  if (hooks_.open_documents) hooks_.open_documents(std::move(uris));
}

int GtkShell::command_line_cb(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
  return static_cast<GtkShell*>(self)->on_command_line(command_line);
}

void GtkShell::open_cb(GApplication*, GFile** files, int count, const char*, gpointer self) {
  static_cast<GtkShell*>(self)->on_open(files, count);
}

// A launch through D-Bus activation arrives without a command line.
void GtkShell::activate_cb(GApplication*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (!shell->ensure_setup()) return;
  // Presents the main window when one exists; otherwise the activation only runs setup.
  if (WindowParts* parts = shell->main_parts()) gtk_window_present(parts->window);
}

void GtkShell::request_exit(int code) {
  exit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
}

void GtkShell::request_restart() {
  restart_ = true;
  g_application_quit(G_APPLICATION(app_));
}

core::BridgeHost GtkShell::bridge_host() {
  // Exit and restart go through run_on_main before touching app_, while message_box calls
  // show_message directly.
  return core::BridgeHost{
      .shell = this,
      .exit = [this](int code) { run_on_main([this, code] { request_exit(code); }); },
      .restart = [this] { run_on_main([this] { request_restart(); }); },
      .message_box = [this](const std::string& message) { show_message(message); },
  };
}

std::optional<std::string> GtkShell::app_data_dir() {
  // The environment values are read again on each call.
  return core::app_data_dir_for(core::home_sources_from_environment(), context_.settings.identifier);
}

std::optional<std::string> GtkShell::download_dir() {
  return core::download_dir_for(xdg_download_dir(), core::home_sources_from_environment());
}

std::shared_ptr<Shell> create_shell(const context::AppContext& context) {
  return std::make_shared<GtkShell>(context);
}

int run(const std::shared_ptr<Shell>& shell, AppHooks hooks, int argc, char** argv) {
  // Only a shell made by create_shell is a GtkShell; anything else ends with status 1.
  auto gtk = std::dynamic_pointer_cast<GtkShell>(shell);
  if (!gtk) {
    std::fprintf(stderr, "the shell given to run was not made by create_shell\n");
    return 1;
  }
  return gtk->run(std::move(hooks), argc, argv);
}

}  // namespace qb::shell::gtk
