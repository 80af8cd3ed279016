#pragma once
// Bytes a page sends in a message. The message handler carries texts but no typed arrays,
// so where a typed array or ArrayBuffer stood in the arguments core.js writes
// {"__shell_bytes__":"<base64>"} (standard alphabet, padded): ASCII, which crosses in the
// message's parts as it was written, and takes that place as a binary value here.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace qb::shell::core {

using ByteBuffer = std::vector<std::uint8_t>;

inline constexpr std::string_view kBytesMark = "__shell_bytes__";

// Reads a byte text, base64 with its padding, into `bytes`; false when it is not exactly the
// text the page's encoder writes for some bytes (a character outside the alphabet, a length
// not a multiple of four, padding anywhere but at the end, or bits set past the last byte).
bool bytes_from_byte_text(std::string_view text, ByteBuffer& bytes);

inline constexpr std::string_view kNotByteText = "message carries bytes that are not a byte text";
inline constexpr std::string_view kBytesLost = "the message's bytes were lost; send it again";

struct SentBytes;

// Turns every {"__shell_bytes__":"<base64>"} in `value` that the parse left into the binary
// value of its bytes, and every {"__shell_bytes__":"#<id>"}, which names bytes sent before the
// message, into those bytes, taken whole from `sent`. Such an object with other members, or
// whose text is not a byte text, is refused, and so is a name of bytes that never came whole.
std::expected<void, std::string> read_byte_texts(Json& value, SentBytes* sent = nullptr);

}  // namespace qb::shell::core
