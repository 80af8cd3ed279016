/*
 * Checks PageTable's lookup: resolve maps any request path to the key that is served, contains
 * accepts only exact keys, and the embedded table holds the page directory under its resource
 * prefix.
 */
#include <gtest/gtest.h>

#include "context/page_table.hpp"

namespace qb::context {
namespace {

PageTable sample() {
  return PageTable{"/prefix", {"/index.html", "/loading.html", "/login.html", "/login.css", "/docs/index.html",
                               "/icon.png"}};
}

// resolve tries the path as given, then with ".html" appended, then with "/index.html" appended,
// and falls back to the entry page. For example, "/login" is not a key, but "/login.html" is;
// "/icon.png/" matches no key in any form, so it resolves to "/index.html".
TEST(PageTable, resolves_a_request_to_the_key_it_serves) {
  struct Case {
    const char* request;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/login.html", "/login.html"},
      {"/login", "/login.html"},             // ".html" appended
      {"/login.css", "/login.css"},
      {"/docs", "/docs/index.html"},         // "/index.html" appended
      {"/docs/index.html", "/docs/index.html"},
      {"/missing.html", "/index.html"},      // unknown: the entry page
      {"/missing", "/index.html"},
      {"/Login.html", "/index.html"},        // keys are case-sensitive
      {"login.html", "/login.html"},         // a bare name as if it began with "/"
      {"/icon.png/", "/index.html"},
  };
  auto table = sample();
  for (const auto& c : cases) EXPECT_EQ(table.resolve(c.request), c.key) << '"' << c.request << '"';
}

TEST(PageTable, contains_only_exact_keys) {
  auto table = sample();
  // Unlike resolve, contains adds no leading slash and no suffix.
  EXPECT_TRUE(table.contains("/login.css"));
  EXPECT_FALSE(table.contains("login.css"));
  EXPECT_FALSE(table.contains("/login"));
  EXPECT_FALSE(table.contains(""));
}

TEST(PageTable, embedded_table_holds_the_page_directory) {
  auto table = embedded_page_table();
  EXPECT_EQ(table.resource_prefix, "/com/quillbox/desktop/pages");
  for (const char* key : {"/index.html", "/loading.html", "/icon.png"})
    EXPECT_TRUE(table.contains(key)) << key;
  // Every key starts with "/", which is the form contains and the navigation check look up.
  for (const auto& key : table.keys) EXPECT_EQ(key.front(), '/') << key;
}

}  // namespace
}  // namespace qb::context
