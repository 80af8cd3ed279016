/*
 * Streams a shared list of body chunks into the caller's buffers. read copies chunks held in
 * memory and reads file spans at their offset, carrying chunk_ and offset_ across chunk
 * boundaries. seek recomputes both from the start, so a rewind can replay the body.
 */
#include "body_cursor.hpp"

#include <algorithm>
#include <cstring>

#include "base/try.hpp"

namespace qb::net {

std::expected<std::size_t, std::string> BodyCursor::read(char* out, std::size_t room) {
  if (!body_) return 0;
  std::size_t written = 0;
  while (room > 0 && chunk_ < body_->size()) {
    const BodyChunk& c = (*body_)[chunk_];
    std::size_t take = std::min(room, c.size() - offset_);
    if (const auto* span = c.file()) {
      QB_TRY(read_span(span->fd->get(), out + written, take, span->offset + static_cast<off_t>(offset_)));
    } else {
      std::memcpy(out + written, c.data() + offset_, take);
    }
    written += take;
    room -= take;
    offset_ += take;
    if (offset_ == c.size()) {
      ++chunk_;
      offset_ = 0;
    }
  }
  return written;
}

bool BodyCursor::seek(std::size_t offset) {
  chunk_ = 0;
  offset_ = 0;
  if (!body_) return offset == 0;
  while (chunk_ < body_->size() && offset >= (*body_)[chunk_].size()) {
    offset -= (*body_)[chunk_].size();
    ++chunk_;
  }
  // An offset exactly at the body's end is accepted, leaving the cursor past the last chunk.
  if (offset > 0 && chunk_ == body_->size()) return false;
  offset_ = offset;
  return true;
}

}  // namespace qb::net
