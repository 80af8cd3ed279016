/*
 * Validates and repairs UTF-8 against the well-formed byte ranges. It also trims Unicode white
 * space and provides ASCII case helpers, percent decoding and JSON string quoting. `scan` decodes
 * one sequence or measures the maximal invalid subpart at a position. Validation, repair,
 * code-point access and trimming are all built on it, so each of them splits bad input the same
 * way.
 */
#include "base/text.hpp"

#include <cstdint>

namespace qb::text {
namespace {

struct Range {
  unsigned char lo, hi;
};
constexpr Range kTrail{0x80, 0xBF};

// The number of bytes after the lead byte and the range the first of them must fall in
// (Unicode Table 3-7, "Well-Formed UTF-8 Byte Sequences"); 0 for a byte that cannot lead.
struct Lead {
  std::size_t trailing = 0;
  Range first = kTrail;
};

constexpr Lead lead_of(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {1, kTrail};
  if (c == 0xE0) return {2, {0xA0, 0xBF}};
  if (c == 0xED) return {2, {0x80, 0x9F}};
  if (c >= 0xE1 && c <= 0xEF) return {2, kTrail};
  if (c == 0xF0) return {3, {0x90, 0xBF}};
  if (c >= 0xF1 && c <= 0xF3) return {3, kTrail};
  if (c == 0xF4) return {3, {0x80, 0x8F}};
  return {};
}

// The length of the well-formed sequence at s[i], or, as a negative number, the length of
// the maximal invalid subpart that starts there (at least 1). Sets `cp` when well-formed.
long scan(std::string_view s, std::size_t i, char32_t& cp) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  Lead lead = lead_of(c);
  if (lead.trailing == 0) return -1;
  // Keeps the lead's payload bits. For example, 0xC3 has one trailing byte, so the mask is 0x1F
  // and cp becomes 0x03. A following 0xA9 then gives (0x03 << 6) | 0x29 = 0xE9.
  cp = c & (0x3F >> lead.trailing);
  for (std::size_t k = 1; k <= lead.trailing; ++k) {
    Range want = k == 1 ? lead.first : kTrail;
    // A truncated sequence at the end counts as one invalid subpart. For example, E2 82 with
    // nothing after it returns -2.
    if (i + k >= s.size()) return -static_cast<long>(k);
    auto b = static_cast<unsigned char>(s[i + k]);
    if (b < want.lo || b > want.hi) return -static_cast<long>(k);
    cp = (cp << 6) | (b & 0x3F);
  }
  return static_cast<long>(lead.trailing + 1);
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    long n = scan(s, i, cp);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    long n = scan(s, i, cp);
    if (n < 0) {
      // Emits one U+FFFD for each maximal invalid subpart. E2 82 41 therefore becomes U+FFFD
      // followed by "A".
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    } else {
      out.append(s.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) { return is_space(c); }

CodePoint code_point_at(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  long n = scan(s, i, cp);
  // Still returns the invalid subpart's length, so a caller stepping by it always moves forward by
  // at least one byte.
  if (n < 0) return {U'\uFFFD', static_cast<std::size_t>(-n)};
  return {cp, static_cast<std::size_t>(n)};
}

std::string trim_unicode_space(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  char32_t cp;
  while (begin < end) {
    long n = scan(s, begin, cp);
    if (n < 0 || !is_space(cp)) break;
    begin += static_cast<std::size_t>(n);
  }
  // Walk back to the start of the last character each time.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // Scanning the prefix keeps the sequence from reading past `end`. The length check rejects a
    // lead whose sequence ends before `end`, for example stray trail bytes after a complete
    // character, and trimming stops there.
    long n = scan(s.substr(0, end), start, cp);
    if (n < 0 || start + static_cast<std::size_t>(n) != end || !is_space(cp)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

std::string percent_decode_bytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Needs both hex digits to be present, so a trailing "%4" or "%" is copied literally. Decoded
    // bytes are raw and may not be valid UTF-8.
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x20 up, including 0x7F and every non-ASCII byte, are copied in runs starting at
    // `plain`. Only quotes, backslashes and control bytes break a run.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s, plain, s.size() - plain);
  out.push_back('"');
}

}  // namespace qb::text
