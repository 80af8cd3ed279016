#include "multipart.hpp"

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/slices.hpp"
#include "base/try.hpp"

namespace qb::net {
namespace {

bool memmem_contains(std::string_view text, std::string_view needle) {
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

// The boundary is looked for in the whole file before anything is sent, so the search is on
// the upload's critical path: glibc's memmem (string_view::find stops at every byte equal to
// the boundary's first), and a big file is searched as overlapping slices at once.
constexpr std::size_t kSlicedSearchFrom = 16u << 20;
constexpr std::size_t kSearchSlices = 4;

// How much of a file the boundary search holds at once.
constexpr std::size_t kFileSearchPiece = 1u << 20;

// Whether `needle` occurs in the first `length` bytes of `fd`, read a piece at a time; each
// piece starts with the last bytes of the one before, so a match across two is still whole.
std::expected<bool, std::string> file_contains(int fd, std::size_t length, std::string_view needle) {
  const std::size_t keep = needle.size() - 1;
  std::string piece(kFileSearchPiece + keep, '\0');
  std::size_t held = 0;
  for (std::size_t at = 0; at < length;) {
    std::size_t n = std::min(kFileSearchPiece, length - at);
    QB_TRY(read_span(fd, piece.data() + held, n, static_cast<off_t>(at)));
    const std::size_t total = held + n;
    if (memmem_contains(std::string_view(piece.data(), total), needle)) return true;
    at += n;
    held = std::min(keep, total);
    std::memmove(piece.data(), piece.data() + total - held, held);
  }
  return false;
}

// A one-file form: the part's head, `bytes`, the closing delimiter.
MultipartBody one_part_form(std::string boundary, std::string_view field, std::string_view escaped_name,
                            std::string_view part_type, BodyChunk bytes) {
  MultipartBody body;
  body.boundary = std::move(boundary);
  body.content_type = "multipart/form-data; boundary=" + body.boundary;
  std::string head = "--" + body.boundary + "\r\n";
  head += "Content-Disposition: form-data; name=\"" + escape_quoted(field) + "\"; filename=\"";
  head += std::string(escaped_name) + "\"\r\n";
  head += "Content-Type: " + std::string(part_type) + "\r\n\r\n";
  std::string tail = "\r\n--" + body.boundary + "--\r\n";
  body.content_length = head.size() + bytes.size() + tail.size();
  body.chunks.push_back(std::move(head));
  body.chunks.push_back(std::move(bytes));
  body.chunks.push_back(std::move(tail));
  return body;
}

}  // namespace

bool contains(std::string_view text, std::string_view needle) {
  if (text.size() < kSlicedSearchFrom || needle.empty()) return memmem_contains(text, needle);
  const std::size_t per = (text.size() + kSearchSlices - 1) / kSearchSlices;
  std::atomic<bool> found = false;
  auto search = [&](std::size_t i) {
    // Each slice runs on into the next by the needle's length less one, so a match that
    // straddles two slices is still whole in one of them.
    std::string_view slice = text.substr(i * per, per + needle.size() - 1);
    if (memmem_contains(slice, needle)) found = true;
  };
  run_in_slices(kSearchSlices, search);
  return found;
}

std::string escape_quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == '"' || c == '\r' || c == '\n') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string make_boundary(std::initializer_list<std::string_view> avoid) {
  static constexpr char hex[] = "0123456789abcdef";
  std::random_device source;
  for (;;) {
    std::string boundary = "qbform";
    for (int i = 0; i < 4; ++i) {
      auto word = source();
      for (int k = 0; k < 8; ++k, word >>= 4) boundary.push_back(hex[word & 15]);
    }
    bool clear = true;
    for (auto text : avoid) clear = clear && !contains(text, boundary);
    if (clear) return boundary;
  }
}

MultipartBody file_form(std::string_view field, std::string_view file_name, std::string_view part_type,
                        std::string bytes) {
  std::string escaped_name = escape_quoted(file_name);
  std::string boundary = make_boundary({bytes, escaped_name});
  return one_part_form(std::move(boundary), field, escaped_name, part_type, std::move(bytes));
}

std::expected<MultipartBody, std::string> streamed_file_form(std::string_view field, std::string_view file_name,
                                                             std::string_view part_type, files::Fd file) {
  struct stat st{};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(files::os_error(errno));
  const auto length = static_cast<std::size_t>(st.st_size);
  std::string escaped_name = escape_quoted(file_name);
  std::string boundary;
  for (;;) {
    boundary = make_boundary({escaped_name});
    auto found = QB_TRY(file_contains(file.get(), length, boundary));
    if (!found) break;
  }
  FileSpan span{std::make_shared<const files::Fd>(std::move(file)), 0, length};
  return one_part_form(std::move(boundary), field, escaped_name, part_type, std::move(span));
}

Request& attach(Request& request, MultipartBody body) {
  request.header("Content-Type", body.content_type);
  request.header("Content-Length", std::to_string(body.content_length));
  for (auto& chunk : body.chunks) request.body.push_back(std::move(chunk));
  return request;
}

}  // namespace qb::net
