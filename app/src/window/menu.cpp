/*
 * Builds the application menu and turns choices of its own items into page events. kOwnItems is
 * the single list of own items: build_menu places them among the standard items, menu_event_for
 * maps a chosen id to its event name, and own_menu_events lists every event name.
 * handle_menu_event forwards a choice to the main window's page. It does nothing when there is no
 * main window or the id is not an own item.
 */
#include "menu.hpp"

#include "context/identity.hpp"

#include <array>

namespace qb {
namespace {

using shell::MenuItem;
using shell::MenuItemKind;

// Each own item is declared here once: its id, what the menu shows, and the event its choice
// sends to the page, whose start-up script (web/inject/inject.js) listens by these names.
struct OwnItem {
  const char* id;
  const char* title;
  const char* accelerator;
  const char* event;
};
constexpr OwnItem kOpenPdf{"open_pdf", "Open PDF...", "CmdOrCtrl+O", "quillbox://menu/open-pdf"};
constexpr OwnItem kGoHome{"go_home", "My Files", "CmdOrCtrl+Shift+H", "quillbox://menu/go-home"};
constexpr OwnItem kSave{"save", "Save", "CmdOrCtrl+S", "quillbox://menu/save"};
constexpr OwnItem kSaveAs{"save_as", "Save As...", "CmdOrCtrl+Shift+S", "quillbox://menu/save-as"};
constexpr OwnItem kSignOut{"sign_out", "Sign Out", "", "quillbox://menu/sign-out"};
constexpr OwnItem kOpenWebsite{"open_website", "Quillbox Website", "", "quillbox://menu/open-website"};
// An own item left out of this array has its choice dropped by menu_event_for, and its event is
// omitted by own_menu_events.
constexpr std::array kOwnItems{kOpenPdf, kGoHome, kSave, kSaveAs, kSignOut, kOpenWebsite};

MenuItem own(const OwnItem& item) { return MenuItem{MenuItemKind::Custom, item.id, item.title, item.accelerator}; }
// Standard items carry only their kind, with an empty id, title and accelerator.
MenuItem standard(MenuItemKind kind) { return MenuItem{kind, "", "", ""}; }
MenuItem separator() { return standard(MenuItemKind::Separator); }

}  // namespace

std::vector<shell::Submenu> build_menu() {
  // The system Services submenu and Hide / Hide Others / Show All have no counterpart here.
  return {
      {"Quillbox", {standard(MenuItemKind::About), separator(), standard(MenuItemKind::Quit)}},
      {"File",
       {own(kOpenPdf), own(kGoHome), separator(), own(kSave), own(kSaveAs), separator(), own(kSignOut), separator(),
        standard(MenuItemKind::CloseWindow)}},
      {"Edit",
       {standard(MenuItemKind::Undo), standard(MenuItemKind::Redo), separator(), standard(MenuItemKind::Cut),
        standard(MenuItemKind::Copy), standard(MenuItemKind::Paste), standard(MenuItemKind::SelectAll)}},
      {"View", {standard(MenuItemKind::Fullscreen)}},
      {"Window", {standard(MenuItemKind::Minimize)}},
      {"Help", {own(kOpenWebsite)}},
  };
}

shell::AboutInfo about_info() { return {context::kProductName, context::kVersion, "Copyright © 2026 Quillbox"}; }

std::optional<std::string> menu_event_for(const std::string& id) {
  // A linear search that compares ids as strings, so an unknown id or a standard item's empty id
  // gives nullopt.
  for (const auto& item : kOwnItems)
    if (id == item.id) return std::string(item.event);
  return std::nullopt;
}

std::vector<std::string> own_menu_events() {
  std::vector<std::string> events;
  for (const auto& item : kOwnItems) events.emplace_back(item.event);
  return events;
}

void handle_menu_event(const App& app, const std::string& id) {
  auto window = main_window(app);
  if (!window) return;
  // The event is sent with a null payload, so the page tells the choices apart only by the event
  // name.
  if (auto event = menu_event_for(id)) window->emit(*event, nullptr);
}

}  // namespace qb
