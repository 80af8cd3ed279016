#pragma once
// Byte buffers a page sends beside a message's text. core.js writes
// {"__shell_bytes__":<index>} where a typed array or ArrayBuffer stood in the arguments;
// its bytes cross beside the text, unparsed, and take that place as a binary value. The
// message handler carries texts but no typed arrays, so they cross as a text of one
// character per byte, which reaches the shell as UTF-8.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace qb::shell::core {

using ByteBuffer = std::vector<std::uint8_t>;

inline constexpr std::string_view kBytesMark = "__shell_bytes__";

// Turns a byte text, as UTF-8, into its bytes in place; false when a character is past 255
// or the text is not UTF-8.
bool bytes_from_byte_text(ByteBuffer& utf8);

// Puts each buffer where the placeholder naming it stands. A page can write a placeholder
// itself, so one that names no buffer, a buffer named twice, and a buffer named nowhere
// are each refused.
std::expected<void, std::string> attach_byte_buffers(Json& value, std::vector<ByteBuffer> buffers);

}  // namespace qb::shell::core
