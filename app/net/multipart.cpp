#include "multipart.hpp"

#include <random>

namespace qb::net {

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
    for (auto text : avoid) clear = clear && text.find(boundary) == std::string_view::npos;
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
