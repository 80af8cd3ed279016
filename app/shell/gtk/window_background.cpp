// The view's background: the first page's colour while that page shows, so
// the first frame on screen already looks like it, then opaque white, the colour every page is
// laid on. A loaded page reaches the screen some frames after its load, and WebKit shows the
// view's colour in its place until then: the colour changes only as a load of another page
// starts.
//
// A first page that only shows a spinner may also be painted without the GL compositor: the
// web process then sets up no GL of its own before that page's first frame, which with a
// software GL is most of the time to it and a third of the process's memory. The compositor
// comes back, as the view's default, as the load of another page starts, before that page
// commits.
#include <fmt/format.h>

#include "shell/gtk/window.hpp"

namespace qb::shell::gtk {
namespace {

constexpr Rgba kPageBackground{255, 255, 255, 255};

GdkRGBA to_gdk(const Rgba& c) { return GdkRGBA{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }

std::string background_css(const std::string& css_class, const Rgba& c) {
  return fmt::format(".{} {{ background-color: rgba({}, {}, {}, {:.3f}); }}", css_class, c.r, c.g, c.b,
                     c.a / 255.0);
}

void set_background(WindowParts& core, const Rgba& c) {
  gtk_css_provider_load_from_data(core.css.get(), background_css(core.css_class, c).c_str(), -1);
  GdkRGBA rgba = to_gdk(c);
  webkit_web_view_set_background_color(core.view.get(), &rgba);
}

// The first page may never start loading when another load comes before it: any other
// address ends it.
void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& core = *static_cast<WindowParts*>(data);
  if (event != WEBKIT_LOAD_STARTED || g_strcmp0(webkit_web_view_get_uri(view), core.first_url.c_str()) == 0) return;
  set_background(core, kPageBackground);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), core.composited_policy);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(load_changed), data);
}

}  // namespace

void paint_until_next_page(WindowParts& core, const std::string& first_url, const Rgba& first, bool without_compositor,
                           int serial) {
  WebKitSettings* settings = webkit_web_view_get_settings(core.view.get());
  core.composited_policy = webkit_settings_get_hardware_acceleration_policy(settings);
  if (without_compositor)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // GTK 4 paints widget backgrounds from CSS only: one class and provider per window, on the
  // view alone, so that the menu bar above it keeps the theme's colours, light or dark.
  core.css_class = fmt::format("qb-window-{}", serial);
  core.css = adopt(gtk_css_provider_new());
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(core.window)),
                                             GTK_STYLE_PROVIDER(core.css.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_add_css_class(GTK_WIDGET(core.view.get()), core.css_class.c_str());
  set_background(core, first);
  core.first_url = first_url;
  g_signal_connect(core.view.get(), "load-changed", G_CALLBACK(load_changed), &core);
}

}  // namespace qb::shell::gtk
