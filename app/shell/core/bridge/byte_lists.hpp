#pragma once
// A page hands a file's bytes over as a list of numbers, three or four characters each. A
// general JSON parser spends about 100 ns and 16 bytes of memory on every value of it; long
// lists of byte values are read straight into bytes instead, and carried as a binary value.
#include <cstddef>
#include <string_view>

#include "shell/shell.hpp"

namespace qb::shell::core {

// Lists shorter than this are parsed as any other array.
inline constexpr std::size_t kPackedListFrom = 1024;

// Parses `text` as JSON, each array of at least kPackedListFrom integers (as JSON.stringify
// writes them: no spaces) becoming a binary value: the bytes when every value is from 0 to
// 255; otherwise the array's own text, with its subtype saying where the first value
// outside that range starts. Each {"__shell_bytes__":"<base64>"} whose text is a byte text
// becomes the binary value of its bytes the same way. A discarded value when the text is not
// JSON.
Json parse_packing_byte_lists(std::string_view text);

// Turns every binary value back into the array of numbers it stands for.
void unpack_byte_lists(Json& value);

}  // namespace qb::shell::core
