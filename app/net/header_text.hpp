#pragma once
// Small text helpers shared by the client and the cookie code (ASCII only, no locale).
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace qb::net {

using text::ascii_lower;
inline bool iequals(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

// RFC 9110 token: what a header name or a method may consist of.
inline bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

inline bool is_header_name(std::string_view s) { return is_token(s); }

// Strips spaces and tabs at both ends (HTTP optional white space).
inline std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace qb::net
