#include "shell/core/bridge/byte_buffers.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "shell/core/bridge/byte_streams.hpp"

namespace qb::shell::core {
namespace {

// Each base64 digit's value; 0xFF for every other byte, '=' included.
constexpr auto kDigits = [] {
  std::array<std::uint8_t, 256> digits{};
  digits.fill(0xFF);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) digits[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return digits;
}();

// The 24 bits of four digits; nothing when one is not a digit.
std::optional<std::uint32_t> quad(const std::uint8_t* q) {
  std::uint8_t a = kDigits[q[0]], b = kDigits[q[1]], c = kDigits[q[2]], d = kDigits[q[3]];
  if ((a | b | c | d) & 0xC0) return std::nullopt;
  return (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
}

// The last quad, which may end in one or two '=': how many bytes it wrote to `out`.
std::optional<std::size_t> last_quad(const std::uint8_t* q, std::uint8_t* out) {
  std::size_t padding = q[3] != '=' ? 0 : q[2] != '=' ? 1 : 2;
  const std::uint8_t digits[4] = {q[0], q[1], padding == 2 ? std::uint8_t{'A'} : q[2], padding ? std::uint8_t{'A'} : q[3]};
  auto v = quad(digits);
  // The bits past the last byte are zero in the one text an encoder writes for the bytes.
  std::uint32_t spare = padding == 2 ? 0xFFFF : padding == 1 ? 0xFF : 0;
  if (!v || (*v & spare) != 0) return std::nullopt;
  for (std::size_t k = 0; k < 3 - padding; ++k) out[k] = static_cast<std::uint8_t>(*v >> (16 - 8 * k));
  return 3 - padding;
}

// The bytes sent before the message under `name` ("<id>"), when they all came.
std::optional<ByteBuffer> take_sent(std::string_view name, SentBytes* sent) {
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (sent == nullptr || error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return sent->take(id);
}

std::expected<void, std::string> read(Json& value, SentBytes* sent) {
  if (value.is_object()) {
    if (auto mark = value.find(kBytesMark); mark != value.end()) {
      if (value.size() != 1 || !mark->is_string()) return std::unexpected(std::string(kNotByteText));
      if (std::string_view name = mark->get_ref<const std::string&>(); name.starts_with('#')) {
        auto taken = take_sent(name.substr(1), sent);
        if (!taken) return std::unexpected(std::string(kBytesLost));
        value = Json::binary(std::move(*taken));
        return {};
      }
      ByteBuffer bytes;
      bool read = bytes_from_byte_text(mark->get_ref<const std::string&>(), bytes);
      // The text goes before the bytes are handed on: it may hold a whole document.
      Json().swap(*mark);
      if (!read) return std::unexpected(std::string(kNotByteText));
      value = Json::binary(std::move(bytes));
      return {};
    }
  }
  if (value.is_structured())
    for (auto& member : value)
      if (auto done = read(member, sent); !done) return done;
  return {};
}

}  // namespace

bool bytes_from_byte_text(std::string_view text, ByteBuffer& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  bytes.resize(text.size() / 4 * 3);
  std::uint8_t* out = bytes.data();
  std::size_t whole = text.size() - 4;
  std::size_t o = 0;
  for (std::size_t i = 0; i < whole; i += 4) {
    auto v = quad(in + i);
    if (!v) {
      bytes.clear();
      return false;
    }
    out[o++] = static_cast<std::uint8_t>(*v >> 16);
    out[o++] = static_cast<std::uint8_t>(*v >> 8);
    out[o++] = static_cast<std::uint8_t>(*v);
  }
  auto tail = last_quad(in + whole, out + o);
  bytes.resize(tail ? o + *tail : 0);
  return tail.has_value();
}

std::expected<void, std::string> read_byte_texts(Json& value, SentBytes* sent) { return read(value, sent); }

}  // namespace qb::shell::core
