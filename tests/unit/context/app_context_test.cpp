/*
 * Checks that build_app_context fills the app settings and package metadata with fixed values,
 * builds a default icon, passes the given page table through, attaches the permission set, and
 * embeds the page scripts byte for byte from the source tree. The page table argument affects only
 * ctx.pages, so most tests pass an empty table.
 */
#include <gtest/gtest.h>

#include "context/app_context.hpp"

namespace qb::context {
namespace {

TEST(AppContext, carries_the_identity_and_the_package_metadata) {
  auto ctx = build_app_context(PageTable{"/p", {"/index.html"}});
  EXPECT_EQ(ctx.settings.product_name, "Quillbox");
  EXPECT_EQ(ctx.settings.version, "0.1.0");
  EXPECT_EQ(ctx.settings.identifier, "com.quillbox.desktop");
  EXPECT_EQ(ctx.settings.page_dir, "../src");
  EXPECT_TRUE(ctx.settings.global_page_object);
  // The bundle icon list is compared in order, not as a set.
  EXPECT_EQ(ctx.settings.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(ctx.package.name, "Quillbox");
  EXPECT_EQ(ctx.package.package_name, "quillbox-desktop");
  EXPECT_EQ(ctx.package.description, "Quillbox Desktop - open and edit PDFs locally");
  EXPECT_FALSE(ctx.package.authors.empty());
}

TEST(AppContext, package_version_is_0_1_0_and_not_a_pre_release) {
  auto ctx = build_app_context(PageTable{});
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 1u);
  EXPECT_EQ(ctx.package.version.patch, 0u);
  EXPECT_TRUE(ctx.package.version.pre.empty());
  EXPECT_TRUE(ctx.package.version.build.empty());
  // Comparing the formatted version with the settings' version keeps the two copies from drifting
  // apart.
  EXPECT_EQ(ctx.package.version.str(), ctx.settings.version);
}

TEST(AppContext, default_icon_is_32_by_32_rgba) {
  auto ctx = build_app_context(PageTable{});
  EXPECT_EQ(ctx.icon.width, 32);
  EXPECT_EQ(ctx.icon.height, 32);
  // 32 × 32 pixels × 4 bytes per RGBA pixel = 4096 bytes.
  ASSERT_EQ(ctx.icon.rgba.size(), 4096u);
  // A logo, not a blank: some pixel is opaque and not every pixel is the same.
  bool opaque = false, varied = false;
  // The loop steps one pixel at a time; i + 3 is the alpha byte, and each pixel is compared with
  // the first one to detect variation.
  for (std::size_t i = 0; i < ctx.icon.rgba.size(); i += 4) {
    opaque |= ctx.icon.rgba[i + 3] == 255;
    varied |= !std::equal(ctx.icon.rgba.begin() + i, ctx.icon.rgba.begin() + i + 4, ctx.icon.rgba.begin());
  }
  EXPECT_TRUE(opaque);
  EXPECT_TRUE(varied);
}

TEST(AppContext, passes_the_page_table_and_the_permission_set_through) {
  PageTable pages{"/prefix", {"/index.html", "/login.html"}};
  auto ctx = build_app_context(pages);
  EXPECT_EQ(ctx.pages.resource_prefix, "/prefix");
  EXPECT_EQ(ctx.pages.keys, pages.keys);
  // Only the grant count is compared; the judge call checks that the attached set behaves like a
  // freshly built one, where an empty verdict means allowed.
  EXPECT_EQ(ctx.permissions.grants.size(), build_permission_set().grants.size());
  EXPECT_EQ(judge(ctx.permissions, "event.listen", Caller{PageKind::Remote, "https://x/", "main", "main"}), "");
}

TEST(AppContext, page_scripts_are_the_six_embedded_shell_scripts_in_order) {
  auto ctx = build_app_context(PageTable{});
  ASSERT_EQ(ctx.page_scripts.size(), 6u);
  const char* names[] = {"core", "dialogs", "fs", "opener", "os", "process"};
  for (std::size_t i = 0; i < 6; ++i) {
    // QB_SOURCE_DIR locates the source tree, so the embedded text is compared with the script
    // files on disk, in the fixed order given by names.
    std::string path = std::string(QB_SOURCE_DIR) + "/app/shell/scripts/" + names[i] + ".js";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::string text;
    char buf[4096];
    // The file is read in chunks until fread returns 0, so files longer than the buffer are read
    // in full.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    EXPECT_EQ(ctx.page_scripts[i], text) << names[i];
  }
}

}  // namespace
}  // namespace qb::context
