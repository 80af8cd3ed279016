#pragma once
// The application menu bar as a GMenu model over application actions.
#include <gio/gio.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/shell.hpp"

namespace qb::shell::gtk {

// Every custom item activates this action with its id as the string target.
inline constexpr const char* kCustomItemAction = "menu-item";

struct StandardItem {
  MenuItemKind kind;
  const char* action;  // an application action ("app." + action)
  const char* title;   // About's title is made from the product name
  const char* accel;   // GTK notation; empty for none
  bool bound;          // false: shown only, the key stays with the web page (edit keys)
};

// The standard items this shell offers; null for Custom and Separator.
const StandardItem* standard_item(MenuItemKind kind);

struct MenuModel {
  GObjectPtr<GMenu> bar;
  // Detailed action names with the accelerator to bind to each.
  std::vector<std::pair<std::string, std::string>> accels;
};

// Submenus in order; separators split a submenu into sections. Fails on an item without an
// id or with an accelerator that does not convert.
std::expected<MenuModel, std::string> build_menu_model(const std::vector<Submenu>& menus, const AboutInfo& about);

}  // namespace qb::shell::gtk
