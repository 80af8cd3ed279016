#include "shell/core/bridge/byte_streams.hpp"

#include <iterator>
#include <utility>

namespace qb::shell::core {

std::deque<ByteStreams::Open>::iterator ByteStreams::find(std::uint64_t id) {
  for (auto it = open_.begin(); it != open_.end(); ++it)
    if (it->id == id) return it;
  return open_.end();
}

void ByteStreams::erase(std::deque<Open>::iterator it) {
  open_bytes_ -= it->size;
  open_.erase(it);
}

std::optional<std::string> ByteStreams::start(const BytePiece& piece) {
  if (piece.size > max_size_) return too_large_;
  if (open_.size() >= max_open_) erase(open_.begin());
  if (piece.size > max_open_bytes_ - open_bytes_) return std::string(kTooManyLargeMessages);
  open_.push_back(Open{piece.id, piece.size, false, {}});
  open_bytes_ += piece.size;
  // Room for all of it at once; its pages are only touched as pieces are written.
  open_.back().bytes.reserve(piece.size);
  return std::nullopt;
}

std::optional<std::string> ByteStreams::add(const BytePiece& piece) {
  std::lock_guard lock(mutex_);
  auto it = find(piece.id);
  if (it == open_.end()) {
    if (auto refused = start(piece)) return refused;
    it = std::prev(open_.end());
  }
  Open& open = *it;
  // Three bytes at most for four digits: checked before anything is written.
  std::size_t room = open.size - open.bytes.size();
  bool fits = piece.raw ? piece.text.size() <= room : piece.text.size() / 4 * 3 <= room + 2;
  if (open.whole || open.size != piece.size || !fits) {
    erase(it);
    return std::string(kBytesLost);
  }
  if (piece.raw) {
    open.bytes.insert(open.bytes.end(), piece.text.begin(), piece.text.end());
  } else if (!append_byte_text(piece.text, open.bytes, piece.last)) {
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
