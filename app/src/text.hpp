#pragma once
// Small text helpers shared by the modules.
#include <string>
#include <string_view>

namespace qb::text {

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view s);
// Trims Unicode white space (White_Space property) from both ends.
std::string trim_unicode_space(std::string_view s);
// Full lower-casing is not needed for ASCII suffix tests; this lower-cases ASCII and
// leaves other characters unchanged.
std::string ascii_lower(std::string_view s);
// Decodes each "%" followed by two hexadecimal digits into its byte; every other byte,
// "+" included, stays as it is. The result may not be valid UTF-8.
std::string percent_decode_bytes(std::string_view s);

}  // namespace qb::text
