/*
 * Builds the application's menubar as a GMenu and wires its actions and shortcuts on the
 * GtkApplication. build_menu_model walks each submenu and splits items into sections at
 * separators. Standard kinds map through a fixed table to their own "app." action. Custom items
 * all share one string-parameter action whose target is the item id, and accelerators are gathered
 * in the model. set_menu builds the whole model before changing anything, so a failed build leaves
 * the previous about info, handler and menubar in place. Activations then reach run_standard_item
 * or the application's handler through activate_menu_item.
 */
#include "shell/gtk/menu.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <array>
#include <fmt/format.h>

#include "shell/core/accelerators.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"
#include "base/try.hpp"

namespace qb::shell::gtk {
namespace {

// Columns are kind, action name, menu title, accelerator and `bound`. Bound accelerators are
// registered with the application. Unbound ones, the editing keys, are only shown beside the item
// and not registered. An empty accelerator adds neither. About's empty title is replaced by "About
// <name>" in make_item.
constexpr std::array<StandardItem, 11> kStandardItems{{
    {MenuItemKind::About, "about", "", "", true},
    {MenuItemKind::Quit, "quit", "Quit", "<Control>q", true},
    {MenuItemKind::CloseWindow, "close-window", "Close Window", "<Control>w", true},
    {MenuItemKind::Undo, "undo", "Undo", "<Control>z", false},
    {MenuItemKind::Redo, "redo", "Redo", "<Control><Shift>z", false},
    {MenuItemKind::Cut, "cut", "Cut", "<Control>x", false},
    {MenuItemKind::Copy, "copy", "Copy", "<Control>c", false},
    {MenuItemKind::Paste, "paste", "Paste", "<Control>v", false},
    {MenuItemKind::SelectAll, "select-all", "Select All", "<Control>a", false},
    {MenuItemKind::Fullscreen, "fullscreen", "Toggle Full Screen", "F11", true},
    {MenuItemKind::Minimize, "minimize", "Minimize", "", true},
}};

std::expected<GObjectPtr<GMenuItem>, std::string> make_item(const MenuItem& item, const AboutInfo& about,
                                                            MenuModel& model) {
  // Only kinds found in the table take this path. Custom items fall through because standard_item
  // returns null for them.
  if (const StandardItem* standard = standard_item(item.kind)) {
    std::string title =
        item.kind == MenuItemKind::About ? fmt::format("About {}", about.name) : std::string(standard->title);
    std::string action = fmt::format("app.{}", standard->action);
    auto made = adopt(g_menu_item_new(title.c_str(), action.c_str()));
    if (*standard->accel != '\0') {
      if (standard->bound) model.accels.emplace_back(action, standard->accel);
      else g_menu_item_set_attribute(made.get(), "accel", "s", standard->accel);
    }
    return made;
  }
  // A custom item needs an id because the id is the target that tells its activation apart from
  // every other custom item.
  if (item.id.empty())
    return std::unexpected(fmt::format("The menu item \"{}\" has no id.", item.title));
  auto accel = QB_TRY(core::to_gtk_accelerator(item.accelerator));
  auto made = adopt(g_menu_item_new(item.title.c_str(), nullptr));
  std::string action = fmt::format("app.{}", kCustomItemAction);
  g_menu_item_set_action_and_target_value(made.get(), action.c_str(), g_variant_new_string(item.id.c_str()));
  if (!accel.empty()) {
    // The accelerator is bound to the detailed name, the shared action plus this item's id as
    // target. That way the key fires this item, not the shared action with no target.
    g_autofree char* detailed = g_action_print_detailed_name(action.c_str(), g_variant_new_string(item.id.c_str()));
    model.accels.emplace_back(detailed, accel);
  }
  return made;
}

std::expected<GObjectPtr<GMenu>, std::string> make_submenu(const Submenu& menu, const AboutInfo& about,
                                                           MenuModel& model) {
  auto submenu = adopt(g_menu_new());
  auto section = adopt(g_menu_new());
  // Empty sections are dropped. So leading, trailing or doubled separators add nothing: [A, sep,
  // sep, B] gives two sections, {A} and {B}.
  auto close_section = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
      g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
    section = adopt(g_menu_new());
  };
  for (const auto& item : menu.items) {
    if (item.kind == MenuItemKind::Separator) {
      close_section();
      continue;
    }
    auto made = QB_TRY(make_item(item, about, model));
    g_menu_append_item(section.get(), made.get());
  }
  close_section();
  return submenu;
}

// Editing goes to the view of the window returned by active_parts. With no such window of ours,
// the command is dropped.
void edit_in_focused_view(GtkShell& shell, const char* command) {
  if (WindowParts* parts = shell.active_parts()) webkit_web_view_execute_editing_command(parts->view.get(), command);
}

}  // namespace

// A linear search over the eleven entries. Custom and Separator have no entry and get null.
const StandardItem* standard_item(MenuItemKind kind) {
  for (const auto& item : kStandardItems)
    if (item.kind == kind) return &item;
  return nullptr;
}

std::expected<MenuModel, std::string> build_menu_model(const std::vector<Submenu>& menus, const AboutInfo& about) {
  MenuModel model;
  model.bar = adopt(g_menu_new());
  for (const auto& menu : menus) {
    auto submenu = QB_TRY(make_submenu(menu, about, model));
    g_menu_append_submenu(model.bar.get(), menu.title.c_str(), G_MENU_MODEL(submenu.get()));
  }
  return model;
}

void GtkShell::run_standard_item(MenuItemKind kind) {
  WindowParts* parts = active_parts();
  switch (kind) {
    case MenuItemKind::About: show_about(); break;
    case MenuItemKind::Quit: g_application_quit(G_APPLICATION(app_)); break;
    case MenuItemKind::CloseWindow:
      if (parts) gtk_window_close(parts->window);
      break;
    case MenuItemKind::Undo: edit_in_focused_view(*this, WEBKIT_EDITING_COMMAND_UNDO); break;
    case MenuItemKind::Redo: edit_in_focused_view(*this, WEBKIT_EDITING_COMMAND_REDO); break;
    case MenuItemKind::Cut: edit_in_focused_view(*this, WEBKIT_EDITING_COMMAND_CUT); break;
    case MenuItemKind::Copy: edit_in_focused_view(*this, WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuItemKind::Paste: edit_in_focused_view(*this, WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuItemKind::SelectAll: edit_in_focused_view(*this, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case MenuItemKind::Fullscreen:
      if (parts) {
        if (gtk_window_is_fullscreen(parts->window)) gtk_window_unfullscreen(parts->window);
        else gtk_window_fullscreen(parts->window);
      }
      break;
    case MenuItemKind::Minimize:
      if (parts) gtk_window_minimize(parts->window);
      break;
    // Custom items never come here; their action calls activate_menu_item with the id. Separators
    // have no action.
    case MenuItemKind::Custom:
    case MenuItemKind::Separator: break;
  }
}

void GtkShell::show_about() {
  // A new About dialog is made on each call. It is transient and modal only when one of our
  // windows is active.
  GtkWidget* dialog = gtk_about_dialog_new();
  auto* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, about_.name.c_str());
  gtk_about_dialog_set_version(about, about_.version.c_str());
  gtk_about_dialog_set_copyright(about, about_.copyright.c_str());
  if (WindowParts* parts = active_parts()) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parts->window);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  }
  gtk_window_present(GTK_WINDOW(dialog));
}

std::expected<void, std::string> GtkShell::set_menu(std::vector<Submenu> menus, AboutInfo about,
                                                    std::function<void(const std::string& id)> handler) {
  // Actions and the menubar need the GtkApplication, which exists only once run has created it.
  if (!app_) return std::unexpected(std::string("The application is not running."));
  auto model = QB_TRY(build_menu_model(menus, about));
  about_ = std::move(about);
  menu_handler_ = std::move(handler);

  struct Activation {
    GtkShell* shell;
    MenuItemKind kind;
  };
  // Adding an action under a name already in the map replaces the old one, so calling set_menu
  // again rebinds rather than duplicates. Each Activation is deleted by the closure's destroy
  // notify when its handler goes.
  for (const auto& standard : kStandardItems) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(standard.action, nullptr);
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
          auto* a = static_cast<Activation*>(data);
          a->shell->run_standard_item(a->kind);
        }),
        new Activation{this, standard.kind}, [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
        GConnectFlags{});
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
  }
  g_autoptr(GSimpleAction) custom = g_simple_action_new(kCustomItemAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(custom, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* id, gpointer self) {
                     static_cast<GtkShell*>(self)->activate_menu_item(g_variant_get_string(id, nullptr));
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(custom));

  gtk_application_set_menubar(app_, G_MENU_MODEL(model.bar.get()));
  for (const auto& [action, accel] : model.accels) {
    const char* accels[] = {accel.c_str(), nullptr};
    gtk_application_set_accels_for_action(app_, action.c_str(), accels);
  }
  return {};
}

void GtkShell::activate_menu_item(const std::string& id) {
  // Before any handler is set, custom item activations do nothing.
  if (menu_handler_) menu_handler_(id);
}

}  // namespace qb::shell::gtk
