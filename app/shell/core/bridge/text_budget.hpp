#pragma once
// The text of the messages queued but not yet read, bounded so that a page posting faster
// than the workers read cannot fill memory.
#include <atomic>
#include <cstddef>
#include <string_view>

namespace qb::shell::core {

// The page's answer when the queued text has no room for another message.
inline constexpr std::string_view kTooManyLargeMessages =
    "too many large messages at once; send this one again when the others are answered";

// Thread-safe.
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

}  // namespace qb::shell::core
