#pragma once
// A large byte buffer of a message crosses before the message, in pieces of its own, through
// the page's byte channel: each piece carries the key, the buffer's id, its size in all,
// whether it is the last, and the bytes themselves, which are copied into place as they come.
// The message then names the buffer as {"__shell_bytes__":"#<id>"}.
//
// Room first: before any piece of a message's buffers, the page asks for room for all of
// them at once, with a piece of no bytes that is not the last, under the first buffer's id
// and with their sizes' sum; they then cross one after another under that id and the ones
// after it. The answer comes once the room is set aside, at once or when room is given
// back, in the order asked: a page that sends many at once waits, and nothing it sent is
// ever dropped to make room for another. Asked all at once, so that no message holds room
// for one of its buffers while it waits for another's. Room is held until the message that
// took the buffers is answered, so it bounds the bytes the commands still hold too; a page
// whose message failed gives it back with a piece of no bytes, the last, of size 0, and a
// new document gives back what no message took.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/bridge/byte_buffers.hpp"
#include "shell/core/bridge/open_entries.hpp"

namespace qb::shell::core {

// A piece of a byte buffer sent before its message, through the page's byte channel.
struct BytePiece {
  std::uint64_t id = 0;
  std::size_t size = 0;  // of the whole buffer
  bool last = false;
  std::string_view bytes;
};

// The page's answer when its buffers could never fit, however long it waited.
std::string bytes_too_large_text(std::size_t room);
inline constexpr std::string_view kTooManyWaitingForRoom =
    "too many messages wait to send their bytes; send this one again when the others are answered";

enum class PieceKind { AsksRoom, GivesRoomBack, Bytes };
PieceKind kind_of(const BytePiece& piece);

// The buffers of a view's messages while they arrive and until their message is answered.
// Thread-safe; answers are given outside its lock, on the thread that made the room.
class ByteStreams {
 public:
  // Called once: nothing when the room is set aside, else why not.
  using RoomAnswer = std::function<void(std::optional<std::string>)>;

  // `room`: the bytes all buffers may hold at once; `max_rooms`: the messages that may hold
  // room at once; `max_waiting`: the requests that may wait for it.
  explicit ByteStreams(std::size_t room, std::size_t max_rooms = 256, std::size_t max_waiting = 1024)
      : room_(room), max_rooms_(max_rooms), max_waiting_(max_waiting) {}

  // Room of `size` bytes for the buffers `id`, `id` + 1, … of one message.
  void ask_room(std::uint64_t id, std::size_t size, RoomAnswer answer);
  // The piece written into its buffer; why not, when it cannot be taken (its message's room
  // is then given back: the message can no longer be sent whole).
  std::optional<std::string> add(const BytePiece& piece);
  // A whole buffer, handed over once; the room it was in is added to `rooms`, to be given back
  // once its message is answered.
  std::optional<ByteBuffer> take(std::uint64_t id, std::vector<std::uint64_t>& rooms);
  // Gives back a message's room and forgets the buffers in it that no message took.
  void give_back(std::uint64_t room);
  // The same for a page whose message failed; a room whose bytes a message took stays until
  // that message is answered.
  void page_gives_back(std::uint64_t room);
  // The room that holds buffer `id`, or awaits it next.
  void abandon(std::uint64_t id);
  // The page's document was replaced: what no message took is forgotten, and what waits is
  // refused.
  void new_document();

  // The bytes set aside now.
  std::size_t held() const;

 private:
  struct Room {
    std::uint64_t id;
    std::size_t size;
    std::size_t claimed = 0;  // by the buffers that came so far
    std::uint64_t next;       // the id the next buffer comes under
    bool taken = false;       // a message took one of its buffers
  };
  struct Open {
    std::uint64_t id;
    std::size_t size;
    std::uint64_t room;
    bool whole = false;
    ByteBuffer bytes;
  };
  struct Waiting {
    std::uint64_t id;
    std::size_t size;
    RoomAnswer answer;
  };
  using Granted = std::vector<RoomAnswer>;

  bool fits(std::size_t size) const;
  bool known(std::uint64_t id) const;
  void grant(std::uint64_t id, std::size_t size);
  // Under the lock: what waits in front now fits, in order.
  Granted grant_waiting();
  Granted release(std::uint64_t room);
  std::optional<std::string> write(const BytePiece& piece, std::optional<std::uint64_t>& room);
  std::vector<Room>::iterator room_of(std::uint64_t id);

  std::size_t room_;
  std::size_t max_rooms_;
  std::size_t max_waiting_;
  mutable std::mutex mutex_;
  std::vector<Room> rooms_;
  OpenEntries<Open> open_;  // bounded by the rooms they are in
  std::deque<Waiting> waiting_;  // in the order asked
  std::size_t held_ = 0;
};

// What one message's parse takes of the bytes sent before it, and the rooms they held.
struct SentBytes {
  ByteStreams* streams = nullptr;
  std::vector<std::uint64_t> rooms;
  std::optional<ByteBuffer> take(std::uint64_t id) {
    return streams != nullptr ? streams->take(id, rooms) : std::nullopt;
  }
};

}  // namespace qb::shell::core
