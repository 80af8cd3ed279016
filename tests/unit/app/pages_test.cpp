#include <gtest/gtest.h>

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
