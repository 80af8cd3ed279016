/*
 * Looks up the user's download directory through GLib, empty when none is named.
 */
#include "shell/gtk/xdg_dirs.hpp"

#include <glib.h>

namespace qb::shell::gtk {

std::optional<std::string> xdg_download_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir == nullptr) return std::nullopt;
  return std::string(dir);
}

}  // namespace qb::shell::gtk
