#pragma once
// Text helpers shared by every layer: UTF-8, ASCII case (never the locale's), percent-escapes.
#include <string>
#include <string_view>

namespace qb::text {

bool is_valid_utf8(std::string_view s);
// Each maximal invalid subpart becomes one U+FFFD, as the Unicode standard recommends:
// "\xE2\x82" followed by "A" gives one U+FFFD then "A".
std::string to_valid_utf8(std::string_view s);
// Trims Unicode white space (White_Space property) from both ends.
std::string trim_unicode_space(std::string_view s);
bool is_unicode_space(char32_t c);
// C0, DEL and C1 control characters.
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The code point that starts at s[i] and its length in bytes; a maximal invalid subpart is
// one U+FFFD of its own length.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
CodePoint code_point_at(std::string_view s, std::size_t i);

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix);

// Decodes each "%" followed by two hexadecimal digits into its byte; every other byte,
// "+" included, stays as it is. The result may not be valid UTF-8.
std::string percent_decode_bytes(std::string_view s);

// `s` as a JSON string, appended to `out`, as the writers of our JSON escape: quote,
// backslash and control characters; the rest (valid UTF-8) as it is.
void append_json_string(std::string& out, std::string_view s);

}  // namespace qb::text
