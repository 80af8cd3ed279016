#pragma once
// The steps of a page message on its way in, each free of threads: the key found before
// anything is parsed, the route, the budget of queued text, and the parts put together.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context/permissions.hpp"
#include "shell/core/bridge/message.hpp"

namespace qb::shell::core {

// core.js sends each message as one JSON text whose first member is the key, so a forged
// message is told apart before anything of it is parsed.
std::string keyed_start(std::string_view key);
// What follows the keyed start; nothing when the text does not begin with it.
std::optional<std::string_view> after_keyed_start(std::string_view text, std::string_view key);

// One message, whole, as a worker reads it.
struct PageText {
  std::string_view text;  // the message, or only its start when `refusal` is set
  std::string view_uri;  // the web view's address when the message arrived
  std::string refusal;   // why the main thread did not take the whole message
};

struct Dropped {  // lacks the key: nobody is answered
  std::string reason;
};
struct Refused {  // carries the key: the page is told why
  std::string reason;
};
struct ToCommand {  // for the application's commands
  PageMessage message;
};
struct ToBuiltin {  // judged and allowed; runs on the main thread
  PageMessage message;
};
using Route = std::variant<Dropped, Refused, ToCommand, ToBuiltin>;

struct RouteRules {
  std::string_view key;
  const context::PermissionSet* permissions = nullptr;
  std::string_view window_label;
  MessageLimits limits;
  SentBytes* sent = nullptr;  // the bytes sent beside messages, and what this one took
};

// Any thread: where one page message goes.
Route route_page_message(PageText in, const RouteRules& rules);

// The page's answer when the queued text has no room for another message.
inline constexpr std::string_view kTooManyLargeMessages =
    "too many large messages at once; send this one again when the others are answered";

// The text of the messages queued but not yet read, bounded so that a page posting faster
// than the workers read cannot fill memory. Thread-safe.
class TextBudget {
 public:
  explicit TextBudget(std::size_t limit) : limit_(limit) {}
  // False, taking nothing, when `bytes` more would pass the limit.
  bool take(std::size_t bytes);
  // As `take`, but a message finds room when nothing else waits, however large: its own
  // size is bounded elsewhere, and the budget is there to stop a queue, not one message.
  bool take_or_alone(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t used() const { return used_.load(); }

 private:
  std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

// core.js sends a long message as parts, a few in flight at a time, so that the main thread
// never takes one large value out of the page at once. A part is
// '{"key":"<key>","part":<id>,"last":<true|false>}' followed by its piece of the message text.
struct MessagePart {
  std::uint64_t id = 0;
  bool last = false;
  std::string_view piece;
  // Keeps `piece` alive while the assembler holds it; without one the piece is copied.
  std::shared_ptr<const void> keeper = nullptr;
};
// The part a text is; nothing when it is not a part carrying `key`.
std::optional<MessagePart> read_message_part(std::string_view text, std::string_view key);

// A piece of a byte buffer sent before its message, through the page's byte channel
// (byte_streams.hpp).
struct BytePiece {
  std::uint64_t id = 0;
  std::size_t size = 0;  // of the whole buffer
  bool last = false;
  std::string_view bytes;
};

// Puts the parts of a view's messages back together. A message over `max_message` is
// refused, and so is a part when the open messages would hold more than `max_open_bytes`;
// a page that goes away in the middle of a message leaves it open, so only the newest
// `max_open` messages are kept. Thread-safe.
class PartAssembler {
 public:
  PartAssembler(std::size_t max_message, std::size_t max_open_bytes, std::size_t max_open = 4)
      : max_message_(max_message), max_open_bytes_(max_open_bytes), max_open_(max_open) {}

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
    std::vector<Piece> pieces;
    std::size_t size = 0;
  };
  static Outcome join(Open& open);
  std::deque<Open>::iterator find(std::uint64_t id);
  void erase(std::deque<Open>::iterator it);

  std::size_t max_message_;
  std::size_t max_open_bytes_;
  std::size_t max_open_;
  std::mutex mutex_;
  std::deque<Open> open_;  // oldest first
  std::size_t open_bytes_ = 0;
};

}  // namespace qb::shell::core
