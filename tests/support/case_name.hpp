#pragma once
// Stable test names from a case's own text: every character that a test name may not hold
// becomes "_".
#include <cctype>
#include <string>
#include <string_view>

namespace qb::testing {

inline std::string case_name(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out.push_back(std::isalnum(c) ? static_cast<char>(c) : '_');
  return out.empty() ? std::string("empty") : out;
}

}  // namespace qb::testing
