#pragma once
// Start-up: the process entry's work, and the setup step run once the loop is ready.
#include <expected>
#include <filesystem>
#include <string>

#include "app.hpp"

namespace qb {

// Never returns.
[[noreturn]] void run(int argc, char** argv);

std::expected<void, std::string> setup_app(const App& app);

// Creates the data directory (and missing ancestors); the directory itself is private
// (0700) since it holds session cookies. Failures are ignored.
void create_data_dir(const std::filesystem::path& dir);

shell::WindowSettings main_window_settings(const App& app);

}  // namespace qb
