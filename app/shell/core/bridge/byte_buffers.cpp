#include "shell/core/bridge/byte_buffers.hpp"

#include <utility>

namespace qb::shell::core {
namespace {

struct Attaching {
  std::vector<ByteBuffer>& buffers;
  std::vector<bool> named;
};

std::expected<void, std::string> attach(Json& value, Attaching& at) {
  if (value.is_object()) {
    if (auto mark = value.find(kBytesMark); mark != value.end()) {
      bool names_one = value.size() == 1 && mark->is_number_unsigned() && mark->get<std::uint64_t>() < at.buffers.size();
      if (!names_one) return std::unexpected(std::string("message names a byte buffer it does not carry"));
      auto index = static_cast<std::size_t>(mark->get<std::uint64_t>());
      if (at.named[index]) return std::unexpected(std::string("message names the same byte buffer twice"));
      at.named[index] = true;
      // Moved, not copied: the buffer may hold a whole document.
      value = Json::binary(std::move(at.buffers[index]));
      return {};
    }
  }
  if (value.is_structured())
    for (auto& member : value)
      if (auto done = attach(member, at); !done) return done;
  return {};
}

}  // namespace

bool bytes_from_byte_text(ByteBuffer& utf8) {
  // Characters 0-127 are one byte of UTF-8, 128-255 two (0xC2 or 0xC3, then 0x80-0xBF), so
  // the bytes never run ahead of the text they are read from.
  std::size_t out = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    std::uint8_t c = utf8[i];
    if (c >= 0x80) {
      if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size() || (utf8[i + 1] & 0xC0) != 0x80) return false;
      c = static_cast<std::uint8_t>(((c & 0x03) << 6) | (utf8[++i] & 0x3F));
    }
    utf8[out++] = c;
  }
  utf8.resize(out);
  return true;
}

std::expected<void, std::string> attach_byte_buffers(Json& value, std::vector<ByteBuffer> buffers) {
  Attaching at{buffers, std::vector<bool>(buffers.size(), false)};
  if (auto done = attach(value, at); !done) return done;
  for (bool named : at.named)
    if (!named) return std::unexpected(std::string("message carries a byte buffer it does not name"));
  return {};
}

}  // namespace qb::shell::core
