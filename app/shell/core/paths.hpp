#pragma once
// The path service: where the application keeps its state and where downloads go. The
// XDG user directories come from the toolkit side and are handed in as values.
#include <optional>
#include <string>
#include <string_view>

namespace qb::shell::core {

// What the rules read from the environment, gathered so that they can be tested as values.
struct HomeSources {
  std::optional<std::string> xdg_data_home;  // $XDG_DATA_HOME, when set
  std::optional<std::string> home;           // $HOME, when set
  std::optional<std::string> account_home;   // the home directory of the user's account record
};

// $HOME when set and not empty, else the account's home; none without either.
std::optional<std::string> home_dir(const HomeSources& sources);

// $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is set, non-empty and absolute, else
// <home>/.local/share/<identifier>; none without a home directory.
std::optional<std::string> app_data_dir_for(const HomeSources& sources, std::string_view identifier);

// The XDG Downloads directory when the user directories name one, else <home>/Downloads.
std::optional<std::string> download_dir_for(const std::optional<std::string>& xdg_download_dir,
                                            const HomeSources& sources);

// Reads the variables and the account record of the calling process.
HomeSources home_sources_from_environment();

}  // namespace qb::shell::core
