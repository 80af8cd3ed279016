// The type each embedded page is served with, by the extension of its key.
#include <gtest/gtest.h>

#include "shell/core/page_resource.hpp"

namespace qb::shell::core {
namespace {

TEST(PageMime, by_extension_for_the_types_the_pages_use) {
  EXPECT_EQ(page_mime_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(page_mime_type("/login.css"), "text/css; charset=utf-8");
  EXPECT_EQ(page_mime_type("/login.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(page_mime_type("/data.json"), "application/json");
  EXPECT_EQ(page_mime_type("/icon.png"), "image/png");
  EXPECT_EQ(page_mime_type("/logo.SVG"), "image/svg+xml");
  EXPECT_EQ(page_mime_type("/notes.txt"), std::nullopt);
  EXPECT_EQ(page_mime_type("/archive.tar.gz"), std::nullopt);
  EXPECT_EQ(page_mime_type("/dir.html/file"), std::nullopt);
  EXPECT_EQ(page_mime_type("/noextension"), std::nullopt);
}

}  // namespace
}  // namespace qb::shell::core
