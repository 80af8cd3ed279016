#pragma once
// One chunk of a request body: bytes held in memory, or a span of an open file that is read
// while it is sent, so that an upload never holds a copy of the file.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/files.hpp"

namespace qb::net {

// `length` bytes of the file from `offset`. The descriptor is shared because every hop of a
// redirect chain that keeps the body reads it again; it closes with the request's last holder.
struct FileSpan {
  std::shared_ptr<const files::Fd> fd;
  off_t offset = 0;
  std::size_t length = 0;
};

class BodyChunk {
 public:
  // Implicit, so that a list of strings is a body as it stands.
  BodyChunk(std::string bytes) : bytes_(std::move(bytes)) {}
  BodyChunk(const char* bytes) : bytes_(bytes) {}
  BodyChunk(FileSpan span) : span_(std::move(span)), in_file_(true) {}

  std::size_t size() const { return in_file_ ? span_.length : bytes_.size(); }
  // The bytes held in memory; null for a file span.
  const char* data() const { return in_file_ ? nullptr : bytes_.data(); }
  const FileSpan* file() const { return in_file_ ? &span_ : nullptr; }

  // Whether the chunk holds exactly these bytes in memory.
  friend bool operator==(const BodyChunk& chunk, std::string_view bytes);

 private:
  // Two members rather than a variant: GCC 12 warns of an uninitialised read in moving one.
  std::string bytes_;
  FileSpan span_;
  bool in_file_ = false;
};

// Reads `n` bytes of `fd` at `offset` into `out`, all of them: a file that ends sooner has
// changed since its length was announced, and a body of the wrong length must not go out.
std::expected<void, std::string> read_span(int fd, char* out, std::size_t n, off_t offset);

}  // namespace qb::net
