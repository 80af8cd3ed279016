#pragma once
// What a view's page has begun to send and not yet finished, by id: the messages whose parts
// are still coming, and the byte buffers whose pieces are. A page that goes away in the middle
// leaves its entries open, so they are bounded: in number, the oldest forgotten first, and in
// the bytes they hold, which their owner checks before it lets one grow. Not thread-safe: its
// owner holds the lock.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <utility>

namespace qb::shell::core {

// `Entry` has an `id` and a `size`, the bytes it holds.
template <class Entry>
class OpenEntries {
 public:
  explicit OpenEntries(std::size_t max_open = std::numeric_limits<std::size_t>::max()) : max_open_(max_open) {}

  Entry* find(std::uint64_t id) {
    auto it = at(id);
    return it == entries_.end() ? nullptr : &*it;
  }
  // Opens `entry`, forgetting the oldest first when as many as allowed are open.
  Entry& open(Entry entry) {
    if (!entries_.empty() && entries_.size() >= max_open_) close(entries_.front().id);
    held_ += entry.size;
    return entries_.emplace_back(std::move(entry));
  }
  void grow(Entry& entry, std::size_t bytes) {
    entry.size += bytes;
    held_ += bytes;
  }
  void close(std::uint64_t id) {
    if (auto it = at(id); it != entries_.end()) {
      held_ -= it->size;
      entries_.erase(it);
    }
  }
  template <class Predicate>
  void close_if(Predicate which) {
    std::erase_if(entries_, [&](const Entry& e) {
      bool closing = which(e);
      if (closing) held_ -= e.size;
      return closing;
    });
  }
  void clear() {
    entries_.clear();
    held_ = 0;
  }
  // The bytes all open entries hold.
  std::size_t held() const { return held_; }

 private:
  typename std::deque<Entry>::iterator at(std::uint64_t id) {
    return std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
  }

  std::size_t max_open_;
  std::deque<Entry> entries_;  // oldest first
  std::size_t held_ = 0;
};

}  // namespace qb::shell::core
