#include <cstdio>
#include <cstdlib>

#include "setup.hpp"

namespace {

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display the toolkit fails late with a terse line of its own (even for --help);
  // say what is missing before any other work.
  if (!is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY")) {
    std::fputs("quillbox-desktop needs a graphical display: neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) "
               "is set.\n",
               stderr);
    return 1;
  }
  qb::run(argc, argv);
}
