#pragma once
// The native menu bar and the events its own items send to the pages.
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"

namespace qb {

std::vector<shell::Submenu> build_menu();
shell::AboutInfo about_info();
// The event of an own item's id, or nothing for any other id.
std::optional<std::string> menu_event_for(const std::string& id);
// Every event the own items send, in the menu's order.
std::vector<std::string> own_menu_events();
void handle_menu_event(const App& app, const std::string& id);

}  // namespace qb
