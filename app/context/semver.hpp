#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qb::context {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part, empty for none
  std::string build;  // build metadata, empty for none
  std::string str() const;
};

// Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH[-pre][+build], no leading zeros.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace qb::context
