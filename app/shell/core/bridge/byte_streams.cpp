#include "shell/core/bridge/byte_streams.hpp"

#include <charconv>
#include <iterator>
#include <utility>

#include "shell/core/bridge/inbound.hpp"

namespace qb::shell::core {
namespace {

// Reads `"<name>":<digits>` at the start of `rest` and steps past it.
template <typename Number>
bool read_member(std::string_view& rest, std::string_view name, Number& value) {
  if (!rest.starts_with(name)) return false;
  rest.remove_prefix(name.size());
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc() || end == rest.data()) return false;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  return true;
}

}  // namespace

std::optional<BytePiece> read_byte_piece(std::string_view text, std::string_view key) {
  auto after = after_keyed_start(text, key);
  if (!after) return std::nullopt;
  std::string_view rest = *after;
  BytePiece piece;
  if (!read_member(rest, ",\"bytes\":", piece.id) || !read_member(rest, ",\"size\":", piece.size)) return std::nullopt;
  for (bool last : {true, false}) {
    std::string_view tail = last ? ",\"last\":true}" : ",\"last\":false}";
    if (!rest.starts_with(tail)) continue;
    piece.last = last;
    piece.text = rest.substr(tail.size());
    return piece;
  }
  return std::nullopt;
}

std::deque<ByteStreams::Open>::iterator ByteStreams::find(std::uint64_t id) {
  for (auto it = open_.begin(); it != open_.end(); ++it)
    if (it->id == id) return it;
  return open_.end();
}

void ByteStreams::erase(std::deque<Open>::iterator it) {
  open_bytes_ -= it->size;
  open_.erase(it);
}

std::optional<std::string> ByteStreams::start(const BytePiece& piece, std::string_view too_large) {
  if (piece.size > max_size_) return std::string(too_large);
  if (open_.size() >= max_open_) erase(open_.begin());
  if (piece.size > max_open_bytes_ - open_bytes_) return std::string(kTooManyLargeMessages);
  open_.push_back(Open{piece.id, piece.size, false, {}});
  open_bytes_ += piece.size;
  // Room for all of it at once; its pages are only touched as pieces are written.
  open_.back().bytes.reserve(piece.size);
  return std::nullopt;
}

std::optional<std::string> ByteStreams::add(const BytePiece& piece, std::string_view too_large) {
  std::lock_guard lock(mutex_);
  auto it = find(piece.id);
  if (it == open_.end()) {
    if (auto refused = start(piece, too_large)) return refused;
    it = std::prev(open_.end());
  }
  Open& open = *it;
  // Three bytes at most for four digits: checked before anything is written.
  bool fits = piece.text.size() / 4 * 3 <= open.size - open.bytes.size() + 2;
  if (open.whole || open.size != piece.size || !fits) {
    erase(it);
    return std::string(kBytesLost);
  }
  if (!append_byte_text(piece.text, open.bytes, piece.last)) {
    erase(it);
    return std::string(kNotByteText);
  }
  if (open.bytes.size() > open.size || (piece.last && open.bytes.size() != open.size)) {
    erase(it);
    return std::string(kBytesLost);
  }
  open.whole = piece.last;
  return std::nullopt;
}

std::optional<ByteBuffer> ByteStreams::take(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = find(id);
  if (it == open_.end() || !it->whole) return std::nullopt;
  ByteBuffer bytes = std::move(it->bytes);
  erase(it);
  return bytes;
}

void ByteStreams::abandon(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (auto it = find(id); it != open_.end()) erase(it);
}

}  // namespace qb::shell::core
