// Prints the page scripts the native side builds, so that the page-script tests run the
// real texts:
//   qb_print_startup_script             the start-up script (origins from the environment)
//   qb_print_startup_script --save-hook the save-hook script
//   qb_print_startup_script --literal T the string literal written for T
#include <cstdio>
#include <cstring>
#include <string>

#include "js_literal.hpp"
#include "window/save_hook.hpp"
#include "window/startup_script.hpp"

int main(int argc, char** argv) {
  std::string out;
  if (argc == 1) {
    out = qb::build_startup_script();
  } else if (argc == 2 && std::strcmp(argv[1], "--save-hook") == 0) {
    out = qb::save_hook_script();
  } else if (argc == 3 && std::strcmp(argv[1], "--literal") == 0) {
    out = qb::js_string_literal(argv[2]);
  } else {
    std::fprintf(stderr, "usage: %s [--save-hook | --literal TEXT]\n", argv[0]);
    return 2;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
