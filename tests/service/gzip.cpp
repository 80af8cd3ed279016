// gzip-encoded answers: a body compressed whole, and an endless stream that decodes to the
// same piece again and again.
#include <zlib.h>

#include "impl.hpp"

namespace qb::standin {
namespace {

// A gzip compressor; each step ends on a full flush, so the next step's output does not
// depend on what came before.
class Gzip {
 public:
  Gzip() {
    ok_ = deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Gzip() {
    if (ok_) deflateEnd(&z_);
  }
  Gzip(const Gzip&) = delete;
  Gzip& operator=(const Gzip&) = delete;

  std::string step(std::string_view bytes, int flush) {
    std::string out;
    if (!ok_) return out;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    char buf[16 * 1024];
    int rc;
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      rc = deflate(&z_, flush);
      out.append(buf, sizeof buf - z_.avail_out);
    } while (rc == Z_OK && (z_.avail_in > 0 || z_.avail_out == 0));
    return out;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace

std::string gzip_whole(std::string_view bytes) { return Gzip().step(bytes, Z_FINISH); }

GzipStream gzip_stream(std::string_view piece) {
  Gzip z;
  GzipStream s;
  s.first = z.step(piece, Z_FULL_FLUSH);  // the gzip header, then the piece
  s.again = z.step(piece, Z_FULL_FLUSH);  // the piece alone, as often as wanted
  return s;
}

}  // namespace qb::standin
