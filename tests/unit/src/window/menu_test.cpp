#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "fake_shell.hpp"
#include "window/menu.hpp"

namespace {

using qb::shell::MenuItemKind;

TEST(Menu, own_items_carry_their_ids_titles_and_accelerators) {
  auto menus = qb::build_menu();
  std::vector<std::string> titles;
  for (const auto& m : menus) titles.push_back(m.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Quillbox", "File", "Edit", "View", "Window", "Help"}));
  std::vector<std::tuple<std::string, std::string, std::string>> own;
  for (const auto& m : menus)
    for (const auto& i : m.items)
      if (i.kind == MenuItemKind::Custom) own.emplace_back(i.id, i.title, i.accelerator);
  EXPECT_EQ(own, (std::vector<std::tuple<std::string, std::string, std::string>>{
                     {"open_pdf", "Open PDF...", "CmdOrCtrl+O"},
                     {"go_home", "My Files", "CmdOrCtrl+Shift+H"},
                     {"save", "Save", "CmdOrCtrl+S"},
                     {"save_as", "Save As...", "CmdOrCtrl+Shift+S"},
                     {"sign_out", "Sign Out", ""},
                     {"open_website", "Quillbox Website", ""}}));
  EXPECT_EQ(qb::about_info().name, "Quillbox");
  EXPECT_EQ(qb::about_info().version, "0.1.0");
}

TEST(Menu, each_own_item_emits_its_event_with_a_null_payload) {
  auto shell = std::make_shared<qb::testing::FakeShell>();
  qb::App app{shell, std::make_shared<qb::AppState>(), {}};
  for (const char* id : {"open_pdf", "go_home", "save", "save_as", "sign_out", "open_website", "copy", "about", "Save", ""})
    qb::handle_menu_event(app, id);
  std::vector<std::string> events;
  for (const auto& e : shell->window->events) {
    events.push_back(e.event);
    EXPECT_TRUE(e.payload.is_null());
  }
  EXPECT_EQ(events, (std::vector<std::string>{"quillbox://menu/open-pdf", "quillbox://menu/go-home",
                                              "quillbox://menu/save", "quillbox://menu/save-as",
                                              "quillbox://menu/sign-out", "quillbox://menu/open-website"}));
}

TEST(Menu, the_page_script_names_exactly_the_own_items_events) {
  std::ifstream in(std::string(QB_SOURCE_DIR) + "/web/inject/inject.js");
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(script.empty());
  const std::regex name(R"re("(quillbox://menu/[^"]*)")re");
  std::set<std::string> in_script;
  for (std::sregex_iterator it(script.begin(), script.end(), name), end; it != end; ++it) in_script.insert((*it)[1]);
  auto events = qb::own_menu_events();
  EXPECT_EQ(in_script, std::set<std::string>(events.begin(), events.end()));
}

TEST(Menu, without_the_window_a_choice_is_dropped) {
  auto shell = std::make_shared<qb::testing::FakeShell>();
  shell->has_window = false;
  qb::App app{shell, std::make_shared<qb::AppState>(), {}};
  qb::handle_menu_event(app, "save");
  EXPECT_TRUE(shell->window->events.empty());
}

}  // namespace
