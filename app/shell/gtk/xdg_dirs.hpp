#pragma once
// The XDG user directories, as GLib reads them from the user's configuration.
#include <optional>
#include <string>

namespace qb::shell::gtk {

// The XDG user directory for downloads, when the user directories name one.
std::optional<std::string> xdg_download_dir();

}  // namespace qb::shell::gtk
