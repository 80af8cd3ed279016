#pragma once
// Where a request body's transfer stands: curl's read callback takes the body from here in
// order, a file span a buffer's worth at a time, and its seek callback rewinds it.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "body_chunk.hpp"

namespace qb::net {

using Body = std::vector<BodyChunk>;

class BodyCursor {
 public:
  BodyCursor() = default;
  explicit BodyCursor(std::shared_ptr<const Body> body) : body_(std::move(body)) {}

  // Fills up to `room` bytes of `out` with what comes next; 0 once the body is through.
  // Fails when a file span cannot be read whole.
  std::expected<std::size_t, std::string> read(char* out, std::size_t room);
  // Puts the cursor `offset` bytes into the body; false when the body is shorter.
  bool seek(std::size_t offset);

 private:
  std::shared_ptr<const Body> body_;
  std::size_t chunk_ = 0;   // index of the chunk being sent
  std::size_t offset_ = 0;  // and how far into it
};

}  // namespace qb::net
