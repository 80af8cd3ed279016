#pragma once
// One logger per target, filtered by SPDLOG_LEVEL and coloured by QUILLBOX_LOG_STYLE.
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::log {

// The filter: directives "level" or "target=level", comma separated. A target directive
// covers the target and every target below it ("a" covers "a::b"); the longest wins.
struct Filter {
  spdlog::level::level_enum fallback = spdlog::level::err;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;
  std::vector<std::string> problems;  // invalid parts, reported and ignored

  spdlog::level::level_enum level_for(std::string_view target) const;
};

Filter parse_filter(const char* directives);  // null or blank: error only

enum class Style { Auto, Always, Never };
Style parse_style(const char* value);  // anything else: Auto

// Reads both variables once; reports invalid filter parts on stderr.
void install_from_env();

// The logger of a target ("quillbox_desktop_lib::auth", …), created on first use.
std::shared_ptr<spdlog::logger> get(const std::string& target);

}  // namespace qb::log

namespace qb::targets {
inline constexpr const char* lib = "quillbox_desktop_lib";
inline constexpr const char* auth = "quillbox_desktop_lib::auth";
inline constexpr const char* commands = "quillbox_desktop_lib::commands";
inline constexpr const char* config = "quillbox_desktop_lib::config";
inline constexpr const char* folders = "quillbox_desktop_lib::folders";
inline constexpr const char* cookie_bridge = "quillbox_desktop_lib::cookie_bridge";
// The window shell's own lines; each carries a bracketed tag of the part it comes from.
inline constexpr const char* shell = "quillbox_desktop_lib::shell";
}  // namespace qb::targets
