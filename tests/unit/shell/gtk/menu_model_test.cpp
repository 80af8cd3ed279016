// The menu bar model: what GTK will show and which actions and keys it binds. GMenu needs no
// display, so the model is read back through the GMenuModel interface the menubar uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/menu.hpp"

namespace qb::shell::gtk {
namespace {

using Kind = MenuItemKind;

// Flattened view of one shown menu item. The target stays empty when the item has no target
// attribute.
struct Shown {
  std::string label, action, target, accel;
};

// Reads a string attribute with the "s" format and frees the copy GLib returns. An absent
// attribute, or one that is not a string, comes back empty, so a test cannot tell an empty label
// from a missing one.
std::string text_attribute(GMenuModel* model, int i, const char* name) {
  char* value = nullptr;
  if (!g_menu_model_get_item_attribute(model, i, name, "s", &value)) return "";
  std::string out = value;
  g_free(value);
  return out;
}

// Sections of one submenu, each a list of items.
std::vector<std::vector<Shown>> sections_of(GMenuModel* bar, int index) {
  std::vector<std::vector<Shown>> sections;
  // Each item of the submenu is read as a section link, which is how build_menu_model lays out the
  // runs between separators. Both links are new references, released by the unrefs below.
  GMenuModel* submenu = g_menu_model_get_item_link(bar, index, G_MENU_LINK_SUBMENU);
  for (int s = 0; s < g_menu_model_get_n_items(submenu); ++s) {
    GMenuModel* section = g_menu_model_get_item_link(submenu, s, G_MENU_LINK_SECTION);
    std::vector<Shown> items;
    for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
      Shown shown{text_attribute(section, i, G_MENU_ATTRIBUTE_LABEL), text_attribute(section, i, G_MENU_ATTRIBUTE_ACTION),
                  "", text_attribute(section, i, "accel")};
      // The target is read as a whole GVariant and assumed to hold a string. The returned
      // reference must be released.
      if (GVariant* target = g_menu_model_get_item_attribute_value(section, i, G_MENU_ATTRIBUTE_TARGET, nullptr)) {
        shown.target = g_variant_get_string(target, nullptr);
        g_variant_unref(target);
      }
      items.push_back(shown);
    }
    g_object_unref(section);
    sections.push_back(items);
  }
  g_object_unref(submenu);
  return sections;
}

// Field order is kind, id, title, accelerator. Standard items carry no id or title, so the model
// must supply their titles itself.
MenuItem custom(const char* id, const char* title, const char* accel = "") { return {Kind::Custom, id, title, accel}; }
MenuItem standard(Kind kind) { return {kind, "", "", ""}; }
MenuItem separator() { return standard(Kind::Separator); }

// Shared by every test. Its name is what the About item's title is built from, "About Quillbox".
const AboutInfo kAbout{"Quillbox", "0.1.0", "© Quillbox developers"};

// Nine entries including five separators, some leading, doubled or trailing, give exactly three
// sections: the two shortcuts, Sign Out, and Close Window. No empty section is left in between.
TEST(MenuModel, separators_split_a_submenu_into_sections_and_empty_ones_vanish) {
  std::vector<Submenu> menus{{"File",
                              {separator(), custom("open_pdf", "Open PDF...", "CmdOrCtrl+O"),
                               custom("go_home", "My Files", "CmdOrCtrl+Shift+H"), separator(), separator(),
                               custom("sign_out", "Sign Out"), separator(), standard(Kind::CloseWindow),
                               separator()}}};
  auto model = build_menu_model(menus, kAbout);
  ASSERT_TRUE(model.has_value()) << model.error();
  auto* bar = G_MENU_MODEL(model->bar.get());
  ASSERT_EQ(g_menu_model_get_n_items(bar), 1);
  EXPECT_EQ(text_attribute(bar, 0, G_MENU_ATTRIBUTE_LABEL), "File");
  auto sections = sections_of(bar, 0);
  ASSERT_EQ(sections.size(), 3u);
  ASSERT_EQ(sections[0].size(), 2u);
  EXPECT_EQ(sections[0][0].label, "Open PDF...");
  // Every custom item uses the one action "app.menu-item" and is told apart only by its id,
  // carried as the string target.
  EXPECT_EQ(sections[0][0].action, "app.menu-item");
  EXPECT_EQ(sections[0][0].target, "open_pdf");
  EXPECT_EQ(sections[0][1].target, "go_home");
  EXPECT_EQ(sections[1][0].target, "sign_out");
  EXPECT_EQ(sections[2][0].label, "Close Window");
  EXPECT_EQ(sections[2][0].action, "app.close-window");
}

// Only items with an accelerator appear in accels, so Sign Out adds nothing and two entries
// remain. Each key is a detailed action name, parsed back into the action and its id target; the
// value is the converted GTK accelerator.
TEST(MenuModel, custom_accelerators_are_bound_to_the_item_and_its_id) {
  std::vector<Submenu> menus{{"File",
                              {custom("save", "Save", "CmdOrCtrl+S"), custom("save_as", "Save As...", "CmdOrCtrl+Shift+S"),
                               custom("sign_out", "Sign Out")}}};
  auto model = build_menu_model(menus, kAbout);
  ASSERT_TRUE(model.has_value()) << model.error();
  ASSERT_EQ(model->accels.size(), 2u);
  for (const auto& [detailed, accel] : model->accels) {
    g_autofree char* name = nullptr;
    g_autoptr(GVariant) target = nullptr;
    ASSERT_TRUE(g_action_parse_detailed_name(detailed.c_str(), &name, &target, nullptr)) << detailed;
    EXPECT_STREQ(name, "app.menu-item");
    std::string id = g_variant_get_string(target, nullptr);
    EXPECT_EQ(accel, id == "save" ? "<Control>s" : "<Control><Shift>s") << id;
  }
}

// Standard items take fixed titles and app actions. Edit items still show their key text, for
// example Undo shows "<Control>z", but are not bound.
TEST(MenuModel, standard_items_carry_our_titles_and_edit_keys_stay_with_the_page) {
  std::vector<Submenu> menus{
      {"Quillbox", {standard(Kind::About), separator(), standard(Kind::Quit)}},
      {"Edit",
       {standard(Kind::Undo), standard(Kind::Redo), separator(), standard(Kind::Cut), standard(Kind::Copy),
        standard(Kind::Paste), standard(Kind::SelectAll)}},
      {"View", {standard(Kind::Fullscreen)}},
      {"Window", {standard(Kind::Minimize)}}};
  auto model = build_menu_model(menus, kAbout);
  ASSERT_TRUE(model.has_value()) << model.error();
  auto* bar = G_MENU_MODEL(model->bar.get());
  auto app = sections_of(bar, 0);
  EXPECT_EQ(app[0][0].label, "About Quillbox");
  EXPECT_EQ(app[0][0].action, "app.about");
  EXPECT_EQ(app[1][0].label, "Quit");
  auto edit = sections_of(bar, 1);
  // Seven Edit entries with one separator make two sections, Undo/Redo and Cut/Copy/Paste/Select
  // All, so [1][1] is Copy and [1][3] is Select All.
  ASSERT_EQ(edit.size(), 2u);
  EXPECT_EQ(edit[0][0].label, "Undo");
  EXPECT_EQ(edit[0][0].accel, "<Control>z");
  EXPECT_EQ(edit[1][1].label, "Copy");
  EXPECT_EQ(edit[1][1].action, "app.copy");
  EXPECT_EQ(edit[1][3].label, "Select All");
  // Bound keys: Quit and full screen only; Ctrl+C and the rest reach the web page.
  std::vector<std::pair<std::string, std::string>> expected{{"app.quit", "<Control>q"}, {"app.fullscreen", "F11"}};
  // The vector comparison is order-sensitive: Quit must come before full screen, as they appear in
  // the menus.
  EXPECT_EQ(model->accels, expected);
  EXPECT_EQ(sections_of(bar, 3)[0][0].label, "Minimize");
}

// Each refusal names what caused it: the item's title when its id is empty, and the accelerator
// text when that text cannot be converted.
TEST(MenuModel, refuses_an_item_without_id_or_with_a_bad_accelerator) {
  auto no_id = build_menu_model({{"File", {custom("", "Nameless")}}}, kAbout);
  ASSERT_FALSE(no_id.has_value());
  EXPECT_NE(no_id.error().find("Nameless"), std::string::npos);
  auto bad_key = build_menu_model({{"File", {custom("save", "Save", "CmdOrCtrl+Nope")}}}, kAbout);
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_NE(bad_key.error().find("CmdOrCtrl+Nope"), std::string::npos);
}

}  // namespace
}  // namespace qb::shell::gtk
