/*
 * Checks a version string against Semantic Versioning 2.0.0 and rebuilds it as text. parse_semver
 * cuts the build metadata off at the first "+", then the pre-release part at the first "-" of what
 * remains, checking each with identifiers(). Only then does it require the core to be three
 * dot-separated numbers read by numeric(). identifiers() and numeric() return a message instead of
 * throwing, and QB_TRY hands the first failure straight back, so a bad suffix is reported before a
 * bad core.
 */
#include "semver.hpp"

#include <charconv>
#include <string>

#include "base/try.hpp"

namespace qb::context {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// A numeric identifier: "0", or digits without a leading zero, within 64 bits.
std::expected<std::uint64_t, std::string> numeric(std::string_view s, std::string_view what) {
  // Empty text fails here too, so "1..3" reports the minor version as not a number.
  if (s.empty() || !all_digits(s))
    return std::unexpected("the " + std::string(what) + " version \"" + std::string(s) + "\" is not a number");
  if (s.size() > 1 && s.front() == '0')
    return std::unexpected("the " + std::string(what) + " version \"" + std::string(s) + "\" has a leading zero");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Every byte is already a digit, so only a value past 2^64 - 1, such as "18446744073709551616",
  // fails here.
  if (ec != std::errc() || end != s.data() + s.size())
    return std::unexpected("the " + std::string(what) + " version \"" + std::string(s) + "\" is too large");
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; in a pre-release part a numeric
// identifier must not have a leading zero, in build metadata it may.
std::expected<void, std::string> identifiers(std::string_view s, bool pre_release) {
  std::string_view what = pre_release ? "pre-release part" : "build metadata";
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A leading, trailing or doubled dot leaves an empty identifier, so "1.0.0-" and "1.0.0-rc..1"
    // both fail.
    if (id.empty()) return std::unexpected("the " + std::string(what) + " has an empty identifier");
    for (char c : id)
      if (!is_identifier_char(c))
        return std::unexpected("the " + std::string(what) + " holds the character '" + std::string(1, c) +
                               "', which is not allowed");
    // "01" is refused in a pre-release part, while "0" and "0a1" pass, being a lone zero or not
    // all digits.
    if (pre_release && id.size() > 1 && id.front() == '0' && all_digits(id))
      return std::unexpected("the pre-release identifier \"" + std::string(id) + "\" has a leading zero");
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

std::string SemVer::str() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build metadata starts at the first "+"; the pre-release part at the first "-"
  // before it (later hyphens belong to the identifiers).
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    auto build = core.substr(plus + 1);
    QB_TRY(identifiers(build, false));
    v.build = std::string(build);
    core = core.substr(0, plus);
  }
  // The build metadata is already gone, so "1.2.3-rc.1+exp-7" gives pre "rc.1" and build "exp-7".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    auto pre = core.substr(dash + 1);
    QB_TRY(identifiers(pre, true));
    v.pre = std::string(pre);
    core = core.substr(0, dash);
  }
  auto dot1 = core.find('.');
  auto dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || core.find('.', dot2 + 1) != std::string_view::npos)
    return std::unexpected("\"" + std::string(text) + "\" is not of the form MAJOR.MINOR.PATCH");
  auto major = QB_TRY(numeric(core.substr(0, dot1), "major"));
  auto minor = QB_TRY(numeric(core.substr(dot1 + 1, dot2 - dot1 - 1), "minor"));
  auto patch = QB_TRY(numeric(core.substr(dot2 + 1), "patch"));
  v.major = major;
  v.minor = minor;
  v.patch = patch;
  return v;
}

}  // namespace qb::context
