#include "app_context.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

// Embedded at build time (see CMakeLists.txt).
extern const unsigned char qb_icon_rgba[];
extern const std::size_t qb_icon_rgba_size;
extern const unsigned char qb_script_core[];
extern const std::size_t qb_script_core_size;
extern const unsigned char qb_script_dialogs[];
extern const std::size_t qb_script_dialogs_size;
extern const unsigned char qb_script_fs[];
extern const std::size_t qb_script_fs_size;
extern const unsigned char qb_script_opener[];
extern const std::size_t qb_script_opener_size;
extern const unsigned char qb_script_os[];
extern const std::size_t qb_script_os_size;
extern const unsigned char qb_script_process[];
extern const std::size_t qb_script_process_size;

namespace qb::context {
namespace {

std::string text_of(const unsigned char* bytes, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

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

// Injection order: the core script creates the global page object the others extend.
std::vector<std::string> page_scripts() {
  return {
      text_of(qb_script_core, qb_script_core_size),     text_of(qb_script_dialogs, qb_script_dialogs_size),
      text_of(qb_script_fs, qb_script_fs_size),         text_of(qb_script_opener, qb_script_opener_size),
      text_of(qb_script_os, qb_script_os_size),         text_of(qb_script_process, qb_script_process_size),
  };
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
