#pragma once
// core.js sends a long message as parts, a few in flight at a time, so that the main thread
// never takes one large value out of the page at once. A part is
// '{"key":"<key>","part":<id>,"last":<true|false>}' followed by its piece of the message text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/bridge/message.hpp"
#include "shell/core/bridge/open_entries.hpp"

namespace qb::shell::core {

struct MessagePart {
  std::uint64_t id = 0;
  bool last = false;
  std::string_view piece;
  // Keeps `piece` alive while the assembler holds it; without one the piece is copied.
  std::shared_ptr<const void> keeper = nullptr;
};
// The part a text is; nothing when it is not a part carrying `key`.
std::optional<MessagePart> read_message_part(std::string_view text, std::string_view key);

// Puts the parts of a view's messages back together. A message over `max_message` is
// refused, and so is a part when the open messages would hold more than `max_open_bytes`;
// a page that goes away in the middle of a message leaves it open, so only the newest
// `max_open` messages are kept. Thread-safe.
class PartAssembler {
 public:
  PartAssembler(std::size_t max_message, std::size_t max_open_bytes, std::size_t max_open = 4)
      : max_message_(max_message), max_open_bytes_(max_open_bytes), open_(max_open) {}

  enum class State { More, Whole, Refused };
  struct Outcome {
    State state;
    std::string text;  // the whole message, or why the part was refused
  };
  Outcome add(const MessagePart& part, const MessageLimits& limits);
  // Forgets a message whose part could not be taken.
  void abandon(std::uint64_t id);

 private:
  // A message's pieces are kept as they came and joined once, at its last part: growing one
  // text as they came copied most of a document twice more.
  struct Piece {
    std::string_view text;
    std::shared_ptr<const void> keeper;
  };
  struct Open {
    std::uint64_t id;
    std::size_t size = 0;
    std::vector<Piece> pieces;
  };
  static Outcome join(Open& open);

  std::size_t max_message_;
  std::size_t max_open_bytes_;
  std::mutex mutex_;
  OpenEntries<Open> open_;
};

}  // namespace qb::shell::core
