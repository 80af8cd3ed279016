#include "multipart.hpp"

#include <string.h>

#include <atomic>
#include <random>

#include "base/slices.hpp"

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
  MultipartBody body;
  body.boundary = make_boundary({bytes, escaped_name});
  body.content_type = "multipart/form-data; boundary=" + body.boundary;
  std::string head = "--" + body.boundary + "\r\n";
  head += "Content-Disposition: form-data; name=\"" + escape_quoted(field) + "\"; filename=\"" + escaped_name + "\"\r\n";
  head += "Content-Type: " + std::string(part_type) + "\r\n\r\n";
  std::string tail = "\r\n--" + body.boundary + "--\r\n";
  body.content_length = head.size() + bytes.size() + tail.size();
  body.chunks.push_back(std::move(head));
  body.chunks.push_back(std::move(bytes));
  body.chunks.push_back(std::move(tail));
  return body;
}

Request& attach(Request& request, MultipartBody body) {
  request.header("Content-Type", body.content_type);
  request.header("Content-Length", std::to_string(body.content_length));
  for (auto& chunk : body.chunks) request.body.push_back(std::move(chunk));
  return request;
}

}  // namespace qb::net
