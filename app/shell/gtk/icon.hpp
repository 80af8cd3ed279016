#pragma once
// The default window icon.
#include <string>

#include "context/app_context.hpp"

namespace qb::shell::gtk {

// GTK 4 names window icons: the context's pixels are written as `<name>.png` into a private
// hicolor folder on the icon search path, so that the name finds them even when the
// application is not installed (an installed icon of the same name serves otherwise). Main
// thread, after startup.
void install_default_icon(const context::WindowIcon& icon, const std::string& name);

}  // namespace qb::shell::gtk
