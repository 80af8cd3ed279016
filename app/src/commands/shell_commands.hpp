/*
 * Declares the bodies of the shell's own page commands: going home, opening or revealing a known
 * path, opening an http(s) address, naming the platform, and asking the editor to save.
 */
#pragma once
// Bodies of the shell's own page commands.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "app.hpp"

namespace qb::commands {

using Json = shell::Json;

Json go_home(const App& app);
std::expected<Json, std::string> open_path(const App& app, const std::string& path);
std::expected<Json, std::string> open_external(const App& app, const std::string& url);
std::expected<Json, std::string> reveal_in_folder(const App& app, const std::string& path);
Json platform_name();
Json trigger_save_in_editor(const App& app);

}  // namespace qb::commands
