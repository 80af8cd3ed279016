#include "shell/core/bridge/byte_streams.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace qb::shell::core {

std::string bytes_too_large_text(std::size_t room) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  std::string size = room % mib == 0 ? fmt::format("{} MiB", room / mib) : fmt::format("{} bytes", room);
  return fmt::format("the message's bytes are larger than the limit of {}", size);
}

PieceKind kind_of(const BytePiece& piece) {
  if (!piece.bytes.empty()) return PieceKind::Bytes;
  if (!piece.last) return PieceKind::AsksRoom;
  return piece.size == 0 ? PieceKind::GivesRoomBack : PieceKind::Bytes;
}

std::vector<ByteStreams::Room>::iterator ByteStreams::room_of(std::uint64_t id) {
  return std::find_if(rooms_.begin(), rooms_.end(), [id](const Room& r) { return r.id == id; });
}

bool ByteStreams::fits(std::size_t size) const { return rooms_.size() < max_rooms_ && size <= room_ - held_; }

bool ByteStreams::known(std::uint64_t id) const {
  return std::any_of(rooms_.begin(), rooms_.end(), [id](const Room& r) { return r.id == id; }) ||
         std::any_of(waiting_.begin(), waiting_.end(), [id](const Waiting& w) { return w.id == id; });
}

void ByteStreams::grant(std::uint64_t id, std::size_t size) {
  rooms_.push_back(Room{id, size, 0, id});
  held_ += size;
}

ByteStreams::Granted ByteStreams::grant_waiting() {
  Granted granted;
  // In the order asked: a large request is not passed for ever by smaller ones behind it.
  while (!waiting_.empty() && fits(waiting_.front().size)) {
    grant(waiting_.front().id, waiting_.front().size);
    granted.push_back(std::move(waiting_.front().answer));
    waiting_.pop_front();
  }
  return granted;
}

ByteStreams::Granted ByteStreams::release(std::uint64_t room) {
  auto it = room_of(room);
  if (it == rooms_.end()) return {};
  held_ -= it->size;
  rooms_.erase(it);
  open_.close_if([room](const Open& o) { return o.room == room; });
  return grant_waiting();
}

void ByteStreams::ask_room(std::uint64_t id, std::size_t size, RoomAnswer answer) {
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(mutex_);
    if (size > room_) {
      refusal = bytes_too_large_text(room_);
    } else if (known(id)) {
      refusal = std::string(kBytesLost);
    } else if (waiting_.empty() && fits(size)) {
      grant(id, size);
    } else if (waiting_.size() >= max_waiting_) {
      refusal = std::string(kTooManyWaitingForRoom);
    } else {
      waiting_.push_back(Waiting{id, size, std::move(answer)});
      return;
    }
  }
  answer(std::move(refusal));
}

// Under the lock. `room` is set to the piece's room, when it has one.
std::optional<std::string> ByteStreams::write(const BytePiece& piece, std::optional<std::uint64_t>& room) {
  Open* open = open_.find(piece.id);
  if (open == nullptr) {
    // A buffer's first piece: the next its message's room awaits, and within that room. The
    // first buffer of a message has the room's own id; the next id of a room whose buffers
    // all came is the first of the next message's.
    auto r = room_of(piece.id);
    if (r == rooms_.end())
      r = std::find_if(rooms_.begin(), rooms_.end(), [&](const Room& r) { return r.next == piece.id && r.claimed > 0; });
    if (r == rooms_.end() || r->taken || r->next != piece.id) return std::string(kBytesLost);
    room = r->id;
    if (piece.size > r->size - r->claimed) return std::string(kBytesLost);
    r->claimed += piece.size;
    r->next += 1;
    open = &open_.open(Open{piece.id, piece.size, r->id, false, {}});
    // Room for all of it at once; its pages are only touched as pieces are written.
    open->bytes.reserve(piece.size);
  }
  room = open->room;
  // Checked before anything is written.
  bool fits = piece.bytes.size() <= open->size - open->bytes.size();
  if (open->whole || open->size != piece.size || !fits) return std::string(kBytesLost);
  open->bytes.insert(open->bytes.end(), piece.bytes.begin(), piece.bytes.end());
  if (piece.last && open->bytes.size() != open->size) return std::string(kBytesLost);
  open->whole = piece.last;
  return std::nullopt;
}

std::optional<std::string> ByteStreams::add(const BytePiece& piece) {
  Granted granted;
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(mutex_);
    std::optional<std::uint64_t> room;
    refusal = write(piece, room);
    if (refusal && room) granted = release(*room);
  }
  for (auto& answer : granted) answer(std::nullopt);
  return refusal;
}

std::optional<ByteBuffer> ByteStreams::take(std::uint64_t id, std::vector<std::uint64_t>& rooms) {
  std::lock_guard lock(mutex_);
  Open* open = open_.find(id);
  if (open == nullptr || !open->whole) return std::nullopt;
  ByteBuffer bytes = std::move(open->bytes);
  std::uint64_t room = open->room;
  open_.close(id);
  if (auto r = room_of(room); r != rooms_.end()) r->taken = true;
  if (std::find(rooms.begin(), rooms.end(), room) == rooms.end()) rooms.push_back(room);
  return bytes;
}

void ByteStreams::give_back(std::uint64_t room) {
  Granted granted;
  {
    std::lock_guard lock(mutex_);
    granted = release(room);
  }
  for (auto& answer : granted) answer(std::nullopt);
}

void ByteStreams::page_gives_back(std::uint64_t room) {
  Granted granted;
  {
    std::lock_guard lock(mutex_);
    if (auto r = room_of(room); r != rooms_.end() && !r->taken) granted = release(room);
  }
  for (auto& answer : granted) answer(std::nullopt);
}

void ByteStreams::abandon(std::uint64_t id) {
  Granted granted;
  {
    std::lock_guard lock(mutex_);
    Open* open = open_.find(id);
    auto r = open != nullptr ? room_of(open->room)
                                 : std::find_if(rooms_.begin(), rooms_.end(), [id](const Room& r) { return r.next == id; });
    if (r != rooms_.end()) granted = release(r->id);
  }
  for (auto& answer : granted) answer(std::nullopt);
}

void ByteStreams::new_document() {
  std::deque<Waiting> refused;
  {
    std::lock_guard lock(mutex_);
    // The buffers of a room a message took belong to that message, which gives the room back.
    std::erase_if(rooms_, [this](const Room& r) {
      if (!r.taken) held_ -= r.size;
      return !r.taken;
    });
    open_.clear();
    refused.swap(waiting_);
  }
  for (auto& w : refused) w.answer(std::string(kBytesLost));
}

std::size_t ByteStreams::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace qb::shell::core
