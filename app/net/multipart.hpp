#pragma once
// A multipart/form-data body (RFC 7578) kept as a list of chunks, so that a file's bytes are
// moved into the request, or left in the file to be read as they are sent, never copied, with
// the body's length known before it is sent.
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "http.hpp"

namespace qb::net {

struct MultipartBody {
  std::string boundary;
  std::string content_type;         // "multipart/form-data; boundary=" and the boundary
  std::vector<BodyChunk> chunks;    // the part's head, the file's bytes, the closing delimiter
  std::size_t content_length = 0;   // the sum of the chunks
};

// A quoted parameter value of a part header: every backslash, double quote, carriage return
// and line feed gets a backslash before it.
std::string escape_quoted(std::string_view value);

// Whether `needle` occurs in `text`.
bool contains(std::string_view text, std::string_view needle);

// A random boundary that occurs in none of `avoid`.
std::string make_boundary(std::initializer_list<std::string_view> avoid);

// A form of one file part: Content-Disposition with `field` and `file_name`, then
// Content-Type `part_type`, then the bytes.
MultipartBody file_form(std::string_view field, std::string_view file_name, std::string_view part_type,
                        std::string bytes);

// The same form with the bytes left in `file`, an open regular file: its size now is the
// part's length, and the body reads it while it is sent. The boundary is checked against the
// file a bounded piece at a time. Fails when the file cannot be read.
std::expected<MultipartBody, std::string> streamed_file_form(std::string_view field, std::string_view file_name,
                                                             std::string_view part_type, files::Fd file);

// Puts the body on the request, after its Content-Type and Content-Length headers.
Request& attach(Request& request, MultipartBody body);

}  // namespace qb::net
