#pragma once
// Sending a window somewhere: an embedded page or an address.
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace qb {

std::string app_page_url(std::string_view page);  // app://localhost/{page}
void open_app_page(shell::Window& window, std::string_view page);
void navigate_to_url(shell::Window& window, const std::string& url);

}  // namespace qb
