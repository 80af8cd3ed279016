// The opener: the desktop's default handlers through GIO, and the file manager through its
// D-Bus interface. A path or address is always one argument, never a shell command line.
#include <spdlog/spdlog.h>

#include <memory>

#include "base/log.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_thread.hpp"

namespace qb::shell::gtk {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// Startup notification and focus hand-over need the display, which is the main thread's.
GObjectPtr<GAppLaunchContext> launch_context() {
  if (!on_main_thread()) return nullptr;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  return GObjectPtr<GAppLaunchContext>(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
}

std::expected<void, std::string> launch_default(const std::string& uri, bool missing_file_is_started) {
  auto context = launch_context();
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &error)) return {};
  // A missing file is the handler's business to report, as it would be once started.
  if (missing_file_is_started && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
    log::get(targets::shell)->info("[opener] nothing opened {}: {}", uri, error->message);
    return {};
  }
  return std::unexpected(std::string(error->message));
}

std::string file_uri(const std::string& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree char* uri = g_file_get_uri(file);
  return uri;
}

std::string folder_uri(const std::string& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autoptr(GFile) parent = g_file_get_parent(file);
  g_autofree char* uri = g_file_get_uri(parent ? parent : file);
  return uri;
}

// Running, or startable by the bus on demand.
bool file_manager_available(GDBusConnection* bus) {
  g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kFileManagerName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
      nullptr);
  gboolean has_owner = FALSE;
  if (owned) g_variant_get(owned, "(b)", &has_owner);
  if (has_owner) return true;
  g_autoptr(GVariant) names = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames",
      nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!names) return false;
  g_autoptr(GVariantIter) iter = nullptr;
  g_variant_get(names, "(as)", &iter);
  const char* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name))
    if (g_strcmp0(name, kFileManagerName) == 0) return true;
  return false;
}

struct RevealRequest {
  std::string path;
};

void show_items_done(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) return;
  log::get(targets::shell)->info("[opener] the file manager did not show {} ({}); opening its folder", request->path, error->message);
  if (auto opened = launch_default(folder_uri(request->path), false); !opened)
    log::get(targets::shell)->warn("[opener] could not open the folder of {}: {}", request->path, opened.error());
}

}  // namespace

std::expected<void, std::string> GtkShell::open_url(const std::string& url) { return launch_default(url, false); }

std::expected<void, std::string> GtkShell::open_path(const std::string& path) {
  if (path.empty()) return std::unexpected(std::string("There is no path to open."));
  return launch_default(file_uri(path), true);
}

std::expected<void, std::string> GtkShell::reveal(const std::string& absolute_path) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus || !file_manager_available(bus)) return launch_default(folder_uri(absolute_path), false);
  // The file manager may take its time to start; its answer is not waited for, and a failure
  // falls back to opening the folder.
  std::shared_ptr<GDBusConnection> shared_bus = retain(bus);
  run_on_main([bus = std::move(shared_bus), path = absolute_path] {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", file_uri(path).c_str());
    g_dbus_connection_call(bus.get(), kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
                           g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           show_items_done, new RevealRequest{path});
  });
  return {};
}

}  // namespace qb::shell::gtk
