#pragma once
// The default window icon.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "context/app_context.hpp"

namespace qb::shell::gtk {

// GTK 4 names window icons: the context's pixels are written as `<name>.png` into a private
// hicolor folder on the icon search path, so that the name finds them even when the
// application is not installed (an installed icon of the same name serves otherwise). Main
// thread, once `window`, the first window, has drawn the first page its `view` loaded: looking
// the name up loads the icon theme, which would otherwise take the main thread and a processor
// while the web process starts and paints that page. `icon` outlives the call.
void install_default_icon_after_first_page(GtkWindow* window, WebKitWebView* view, const context::WindowIcon& icon,
                                           std::string name);

}  // namespace qb::shell::gtk
