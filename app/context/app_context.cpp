#include "app_context.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

// Embedded at build time (app/context/CMakeLists.txt).
extern const unsigned char qb_icon_rgba[];
extern const std::size_t qb_icon_rgba_size;

namespace qb::context {

// Emitted by the build (qb_embed_table): the shell's page-interface scripts, in the order the
// build lists them.
std::vector<std::string_view> embedded_page_scripts();

namespace {

AppSettings settings() {
  return AppSettings{
      .product_name = kProductName,
      .version = kVersion,
      .identifier = kIdentifier,
      .page_dir = "../src",
      .global_page_object = true,
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"},
  };
}

PackageInfo package_info() {
  auto version = parse_semver(kVersion);
  if (!version) {
    // A fixed constant: failing here is a build mistake, not a run-time condition.
    std::fprintf(stderr, "the application version \"%s\" is not a semantic version: %s\n", kVersion,
                 version.error().c_str());
    std::abort();
  }
  return PackageInfo{kProductName, std::move(*version), kAuthors, kDescription, kPackageName};
}

WindowIcon window_icon() {
  WindowIcon icon;
  icon.rgba.assign(qb_icon_rgba, qb_icon_rgba + qb_icon_rgba_size);
  return icon;
}

std::vector<std::string> page_scripts() {
  auto scripts = embedded_page_scripts();
  return {scripts.begin(), scripts.end()};
}

}  // namespace

AppContext build_app_context(PageTable pages) {
  AppContext context;
  context.settings = settings();
  context.package = package_info();
  context.permissions = build_permission_set();
  context.icon = window_icon();
  context.pages = std::move(pages);
  context.page_scripts = page_scripts();
  return context;
}

}  // namespace qb::context
