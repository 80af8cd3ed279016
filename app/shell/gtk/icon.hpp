#pragma once
// The default window icon.
#include <gtk/gtk.h>

#include <string>

#include "context/app_context.hpp"

namespace qb::shell::gtk {

// GTK 4 names window icons: the context's pixels are written as `<name>.png` into a private
// hicolor folder on the icon search path, so that the name finds them even when the
// application is not installed (an installed icon of the same name serves otherwise). Main
// thread, once `window`, the first window, has drawn its first frame: looking the name up
// loads the icon theme, which would otherwise hold that frame back. `icon` outlives the call.
void install_default_icon_after_first_frame(GtkWindow* window, const context::WindowIcon& icon, std::string name);

}  // namespace qb::shell::gtk
