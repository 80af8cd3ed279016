#include <gtest/gtest.h>

#include <algorithm>

#include "context/page_table.hpp"
#include "pages.hpp"

namespace {

// A page the table does not hold is served as index.html, which redirects to the sign-in
// page: a missing page would reload without end.
TEST(Pages, every_page_the_window_is_sent_to_is_an_exact_key_of_the_page_table) {
  auto table = qb::context::embedded_page_table();
  for (auto page : qb::pages::kNavigated) EXPECT_TRUE(table.contains("/" + std::string(page))) << page;
}

}  // namespace

namespace {

TEST(Pages, the_page_table_holds_the_pages_their_styles_scripts_the_icon_and_the_injected_script) {
  auto keys = qb::context::embedded_page_table().keys;
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"/icon.png", "/index.html", "/inject.js", "/loading.html", "/login.css",
                                            "/login.html", "/login.js", "/welcome.css", "/welcome.html",
                                            "/welcome.js"}));
}

}  // namespace
