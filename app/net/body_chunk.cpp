#include "body_chunk.hpp"

#include <unistd.h>

#include <cerrno>

namespace qb::net {
namespace {

constexpr const char* kShrank = "the file changed while it was sent: it is now shorter than the length announced";

}  // namespace

// Compared as views: a string is also a chunk, so `bytes_ == bytes` would call this again.
bool operator==(const BodyChunk& chunk, std::string_view bytes) {
  return !chunk.in_file_ && std::string_view(chunk.bytes_) == bytes;
}

std::expected<void, std::string> read_span(int fd, char* out, std::size_t n, off_t offset) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, out + done, n - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected("the file could not be read while it was sent: " + files::os_error(errno));
    if (got == 0) return std::unexpected(std::string(kShrank));
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace qb::net
