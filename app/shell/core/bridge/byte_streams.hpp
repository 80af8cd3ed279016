#pragma once
// A large byte buffer of a message crosses before the message, in pieces of its own:
//   {"key":"<key>","bytes":<id>,"size":<bytes in all>,"last":<true|false>}<base64 of a piece>
// Each piece is decoded as it arrives, straight into the buffer, so the base64 of a whole
// document is never held or joined; the message then names the buffer as
// {"__shell_bytes__":"#<id>"}. Where the page has a channel for bytes, its pieces come that
// way instead, as the bytes themselves, and are copied into place.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/core/bridge/byte_buffers.hpp"
#include "shell/core/bridge/inbound.hpp"

namespace qb::shell::core {

// The buffers of a view's messages while they arrive and until their message takes them.
// A buffer over `max_size` is refused with `too_large`, as are pieces once `max_open_bytes`
// are announced by buffers not yet taken; past `max_open` buffers the oldest is forgotten.
class ByteStreams {
 public:
  ByteStreams(std::size_t max_size, std::string too_large, std::size_t max_open_bytes, std::size_t max_open = 4)
      : max_size_(max_size), too_large_(std::move(too_large)), max_open_bytes_(max_open_bytes), max_open_(max_open) {}

  // The piece decoded into its buffer; why not, when it cannot be taken (its buffer is then
  // forgotten).
  std::optional<std::string> add(const BytePiece& piece);
  // A whole buffer, handed over once.
  std::optional<ByteBuffer> take(std::uint64_t id);
  void abandon(std::uint64_t id);

 private:
  struct Open {
    std::uint64_t id;
    std::size_t size;
    bool whole = false;
    ByteBuffer bytes;
  };
  std::deque<Open>::iterator find(std::uint64_t id);
  void erase(std::deque<Open>::iterator it);
  std::optional<std::string> start(const BytePiece& piece);

  std::size_t max_size_;
  std::string too_large_;
  std::size_t max_open_bytes_;
  std::size_t max_open_;
  std::mutex mutex_;
  std::deque<Open> open_;  // oldest first
  std::size_t open_bytes_ = 0;
};

}  // namespace qb::shell::core
