// Answers that never end: the same piece of text for as long as the client takes it, in
// steps short enough that stop() and a client gone away end the stream at once; gzip-encoded,
// the same compressed step again and again, each decoding to the piece.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "impl.hpp"

namespace qb::standin {
namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;
constexpr int kStepMs = 50;

// The unit repeated to about kPieceBytes, so a short unit does not cost a write per unit.
std::string repeated(std::string unit) {
  std::string piece = unit;
  while (piece.size() + unit.size() <= kPieceBytes) piece += unit;
  return piece;
}

// What the stream sends: `first` once, then `again` for ever.
struct Pieces {
  std::string first;
  std::string again;
};

Pieces pieces_of(const Canned& answer) {
  std::string piece = repeated(answer.body.empty() ? "%PDF-1.7 endless filler\n" : answer.body);
  if (!answer.gzip) return {piece, piece};
  GzipStream z = gzip_stream(piece);
  return {std::move(z.first), repeated(std::move(z.again))};
}

}  // namespace

// A client that stops reading leaves the socket full; waiting here in steps, rather than in a
// blocking send, keeps a stopping stand-in from waiting on it.
bool StandIn::Impl::wait_writable() {
  auto* conn = detail::current_connection();
  if (!conn) return false;
  for (;;) {
    if (!wait_unless_stopping(0)) return false;
    pollfd p{conn->fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, kStepMs);
    if (ready > 0) return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

void StandIn::Impl::stream_forever(const Canned& answer, httplib::Response& res) {
  auto pieces = std::make_shared<const Pieces>(pieces_of(answer));
  std::string type = answer.content_type.empty() ? "application/octet-stream" : answer.content_type;
  // False ends the answer without its end: the client sees the connection close mid-body.
  auto send_piece = [this, pieces](std::size_t offset, std::size_t left, httplib::DataSink& sink) {
    const std::string& piece = offset == 0 ? pieces->first : pieces->again;
    return wait_writable() && sink.write(piece.data(), std::min(left, piece.size()));
  };
  if (answer.announced_length) {
    res.set_content_provider(*answer.announced_length, type,
                             [send_piece](std::size_t offset, std::size_t left, httplib::DataSink& sink) {
                               return send_piece(offset, left, sink);
                             });
  } else {
    res.set_chunked_content_provider(type, [send_piece](std::size_t offset, httplib::DataSink& sink) {
      return send_piece(offset, std::numeric_limits<std::size_t>::max(), sink);
    });
  }
}

}  // namespace qb::standin
