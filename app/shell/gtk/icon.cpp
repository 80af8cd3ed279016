#include "base/log.hpp"
#include "icon.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit/webkit.h>

#include <string>

namespace qb::shell::gtk {
namespace {

// A PNG of the pixels, or null when they do not make an image of the given size.
GBytes* png_of(const context::WindowIcon& icon) {
  auto expected = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != expected) return nullptr;
  g_autoptr(GBytes) pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  g_autoptr(GdkTexture) texture = gdk_memory_texture_new(icon.width, icon.height, GDK_MEMORY_R8G8B8A8, pixels,
                                                         static_cast<gsize>(icon.width) * 4);
  return gdk_texture_save_to_png_bytes(texture);
}

void install_default_icon(const context::WindowIcon& icon, const std::string& name) {
  gtk_window_set_default_icon_name(name.c_str());
  GdkDisplay* display = gdk_display_get_default();
  g_autoptr(GBytes) png = png_of(icon);
  if (!display || !png) return;
  // Window icons come from sized theme folders only, so the file goes where hicolor looks; the
  // index lets the folder stand on its own where no system hicolor theme is installed.
  g_autofree char* base = g_build_filename(g_get_user_runtime_dir(), name.c_str(), "icons", nullptr);
  auto size = std::to_string(icon.width) + "x" + std::to_string(icon.height);
  g_autofree char* apps = g_build_filename(base, "hicolor", size.c_str(), "apps", nullptr);
  std::string file = std::string(apps) + "/" + name + ".png";
  std::string index = std::string(base) + "/hicolor/index.theme";
  std::string index_text = "[Icon Theme]\nName=Hicolor\nDirectories=" + size + "/apps\n\n[" + size +
                           "/apps]\nSize=" + std::to_string(icon.width) + "\nType=Fixed\n";
  g_autoptr(GError) error = nullptr;
  gsize length = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(png, &length));
  if (g_mkdir_with_parents(apps, 0700) != 0 ||
      !g_file_set_contents(file.c_str(), data, static_cast<gssize>(length), &error) ||
      !g_file_set_contents(index.c_str(), index_text.c_str(), -1, &error)) {
    log::get(targets::shell)->info("[window] the window icon stays the installed one: {}", error ? error->message : "no folder for it");
    return;
  }
  gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), base);
}

struct PendingIcon {
  GtkWindow* window;  // weak: cleared if the window goes first
  const context::WindowIcon* icon;
  std::string name;
  gulong handler = 0;
};

// Windows realized before the default name was set take it only when named themselves.
gboolean install_now(gpointer data) {
  auto* pending = static_cast<PendingIcon*>(data);
  install_default_icon(*pending->icon, pending->name);
  if (pending->window != nullptr) {
    gtk_window_set_icon_name(pending->window, pending->name.c_str());
    g_object_remove_weak_pointer(G_OBJECT(pending->window), reinterpret_cast<gpointer*>(&pending->window));
  }
  delete pending;
  return G_SOURCE_REMOVE;
}

void after_first_paint(GdkFrameClock* clock, gpointer data) {
  auto* pending = static_cast<PendingIcon*>(data);
  g_signal_handler_disconnect(clock, pending->handler);
  g_idle_add(install_now, pending);  // not inside the frame
}

// A loaded page reaches the screen with the window's next frame or so.
void after_first_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* pending = static_cast<PendingIcon*>(data);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(after_first_load), data);
  GdkFrameClock* clock = pending->window ? gtk_widget_get_frame_clock(GTK_WIDGET(pending->window)) : nullptr;
  if (clock == nullptr) {
    g_idle_add(install_now, pending);
    return;
  }
  pending->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(after_first_paint), pending);
}

}  // namespace

void install_default_icon_after_first_page(GtkWindow* window, WebKitWebView* view, const context::WindowIcon& icon,
                                           std::string name) {
  auto* pending = new PendingIcon{window, &icon, std::move(name)};
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&pending->window));
  g_signal_connect(view, "load-changed", G_CALLBACK(after_first_load), pending);
}

}  // namespace qb::shell::gtk
