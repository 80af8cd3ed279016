#include "menu.hpp"

#include "context/identity.hpp"

#include <array>
#include <utility>

namespace qb {
namespace {

using shell::MenuItem;
using shell::MenuItemKind;

constexpr std::array<std::pair<const char*, const char*>, 6> kMenuEvents{{
    {"open_pdf", "quillbox://menu/open-pdf"},
    {"go_home", "quillbox://menu/go-home"},
    {"save", "quillbox://menu/save"},
    {"save_as", "quillbox://menu/save-as"},
    {"sign_out", "quillbox://menu/sign-out"},
    {"open_website", "quillbox://menu/open-website"},
}};

MenuItem own(const char* id, const char* title, const char* accelerator = "") {
  return MenuItem{MenuItemKind::Custom, id, title, accelerator};
}
MenuItem standard(MenuItemKind kind) { return MenuItem{kind, "", "", ""}; }
MenuItem separator() { return standard(MenuItemKind::Separator); }

}  // namespace

std::vector<shell::Submenu> build_menu() {
  // The system Services submenu and Hide / Hide Others / Show All have no counterpart here.
  return {
      {"Quillbox", {standard(MenuItemKind::About), separator(), standard(MenuItemKind::Quit)}},
      {"File",
       {own("open_pdf", "Open PDF...", "CmdOrCtrl+O"), own("go_home", "My Files", "CmdOrCtrl+Shift+H"), separator(),
        own("save", "Save", "CmdOrCtrl+S"), own("save_as", "Save As...", "CmdOrCtrl+Shift+S"), separator(),
        own("sign_out", "Sign Out"), separator(), standard(MenuItemKind::CloseWindow)}},
      {"Edit",
       {standard(MenuItemKind::Undo), standard(MenuItemKind::Redo), separator(), standard(MenuItemKind::Cut),
        standard(MenuItemKind::Copy), standard(MenuItemKind::Paste), standard(MenuItemKind::SelectAll)}},
      {"View", {standard(MenuItemKind::Fullscreen)}},
      {"Window", {standard(MenuItemKind::Minimize)}},
      {"Help", {own("open_website", "Quillbox Website")}},
  };
}

shell::AboutInfo about_info() { return {context::kProductName, context::kVersion, "Copyright © 2026 Quillbox"}; }

std::optional<std::string> menu_event_for(const std::string& id) {
  for (const auto& [item, event] : kMenuEvents)
    if (id == item) return std::string(event);
  return std::nullopt;
}

void handle_menu_event(const App& app, const std::string& id) {
  auto window = main_window(app);
  if (!window) return;
  if (auto event = menu_event_for(id)) window->emit(*event, nullptr);
}

}  // namespace qb
