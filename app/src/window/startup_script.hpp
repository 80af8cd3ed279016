#pragma once
// The start-up script of the window "main": three globals for the injected script, then the
// injected script itself. Runs at the start of every main-frame document but the loading
// page's, which shows only a spinner and gets none of the window's scripts.
#include <string>
#include <string_view>

namespace qb {

std::string build_startup_script(std::string_view editor_origin, std::string_view base_origin,
                                 std::string_view inject_text);

// With EDITOR_URL, BASE_URL (read in that order) and the embedded injected script.
std::string build_startup_script();

}  // namespace qb
