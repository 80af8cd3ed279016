#pragma once
// The application context: built once at start-up on the context thread, read-only after.
#include <cstdint>
#include <string>
#include <vector>

#include "identity.hpp"
#include "page_table.hpp"
#include "permissions.hpp"
#include "semver.hpp"

namespace qb::context {

struct PackageInfo {
  std::string name;          // product name
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppSettings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string page_dir;                 // "../src"
  bool global_page_object = true;       // window.__SHELL__ in every page
  std::vector<std::string> bundle_icons;
};

struct WindowIcon {
  int width = 32, height = 32;
  std::vector<std::uint8_t> rgba;  // rows top to bottom
};

struct AppContext {
  AppSettings settings;
  PackageInfo package;
  WindowIcon icon;
  PageTable pages;
  PermissionSet permissions;
  // The shell's page-interface scripts, in injection order: core, dialogs, fs, opener, os,
  // process.
  std::vector<std::string> page_scripts;
};

AppContext build_app_context(PageTable pages);

}  // namespace qb::context
