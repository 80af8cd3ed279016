/*
 * Computes the data and download directories from environment values gathered into HomeSources.
 * $HOME, or else the account record's home, is the fallback base, and the XDG values win when they
 * are usable. Each result is none when no base directory can be found.
 */
#include "shell/core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qb::shell::core {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> account_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may report no limit (-1); a 16 KiB buffer is used in that case.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A nonzero return is an error, while a zero return with a null result means there is no record
  // for this uid.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

std::string join(std::string base, std::string_view leaf) {
  // Adds a slash only when base lacks one: join("/home/u", "x") and join("/home/u/", "x") both
  // give "/home/u/x", and an empty base gives "/x".
  if (base.empty() || base.back() != '/') base += '/';
  base += leaf;
  return base;
}

}  // namespace

std::optional<std::string> home_dir(const HomeSources& sources) {
  if (sources.home && !sources.home->empty()) return sources.home;
  if (sources.account_home && !sources.account_home->empty()) return sources.account_home;
  return std::nullopt;
}

std::optional<std::string> app_data_dir_for(const HomeSources& sources, std::string_view identifier) {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  if (sources.xdg_data_home && !sources.xdg_data_home->empty() && sources.xdg_data_home->front() == '/')
    return join(*sources.xdg_data_home, identifier);
  auto home = home_dir(sources);
  if (!home) return std::nullopt;
  // Home "/home/u" and identifier "app" give "/home/u/.local/share/app".
  return join(join(*home, ".local/share"), identifier);
}

std::optional<std::string> download_dir_for(const std::optional<std::string>& xdg_download_dir,
                                            const HomeSources& sources) {
  if (xdg_download_dir && !xdg_download_dir->empty()) return xdg_download_dir;
  auto home = home_dir(sources);
  if (!home) return std::nullopt;
  return join(*home, "Downloads");
}

HomeSources home_sources_from_environment() {
  return HomeSources{env("XDG_DATA_HOME"), env("HOME"), account_home()};
}

}  // namespace qb::shell::core
