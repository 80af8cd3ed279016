// The multipart body of the upload.
#include <gtest/gtest.h>

#include "net/multipart.hpp"

namespace qb::service_test {
namespace {

TEST(Multipart, quoted_values_escape_backslash_quote_and_line_breaks) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain.pdf", "plain.pdf"},
      {"a\"b.pdf", "a\\\"b.pdf"},
      {"back\\slash", "back\\\\slash"},
      {"cr\rlf\n", "cr\\\rlf\\\n"},
      {"tab\tstays", "tab\tstays"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(net::escape_quoted(c.in), c.out) << c.in;
}

TEST(Multipart, a_file_form_is_head_bytes_tail_with_its_length_counted) {
  auto form = net::file_form("file", "n\"x.pdf", "application/pdf", "BYTES");
  const std::string& b = form.boundary;
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(form.content_type, "multipart/form-data; boundary=" + b);
  ASSERT_EQ(form.chunks.size(), 3u);
  EXPECT_EQ(form.chunks[0], "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"n\\\"x.pdf\"\r\n"
                                       "Content-Type: application/pdf\r\n\r\n");
  EXPECT_EQ(form.chunks[1], "BYTES");
  EXPECT_EQ(form.chunks[2], "\r\n--" + b + "--\r\n");
  EXPECT_EQ(form.content_length, form.chunks[0].size() + 5 + form.chunks[2].size());
  // RFC 2046 allows at most 70 characters; ours need no quoting.
  EXPECT_LE(b.size(), 70u);
  for (char c : b) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << b;
}

// A big file is searched as slices at once; a boundary lying across the seam of two slices,
// or at either end, must still be found, or the form would end inside the file.
TEST(Multipart, a_boundary_anywhere_in_a_large_file_is_found) {
  const std::string needle = "qbform0123456789abcdef0123456789abcdef";
  const std::size_t size = 20 * 1024 * 1024 + 5;
  std::string text(size, 'x');
  EXPECT_FALSE(net::contains(text, needle));
  const std::size_t quarter = (size + 3) / 4;
  const std::size_t places[] = {0, quarter - needle.size() + 1, quarter - 1, quarter, 2 * quarter - 7,
                                3 * quarter - 20, size - needle.size()};
  for (std::size_t at : places) {
    std::string with = text;
    with.replace(at, needle.size(), needle);
    EXPECT_TRUE(net::contains(with, needle)) << "at " << at;
    // All but its last character is not a match.
    with[at + needle.size() - 1] = 'x';
    EXPECT_FALSE(net::contains(with, needle)) << "at " << at;
  }
  EXPECT_TRUE(net::contains("a small qbform text", "qbform"));
  EXPECT_FALSE(net::contains("a small text", "qbform"));
}

TEST(Multipart, the_files_bytes_are_moved_into_the_request_not_copied) {
  std::string bytes(1 << 20, 'x');
  const char* original = bytes.data();
  auto form = net::file_form("file", "big.pdf", "application/pdf", std::move(bytes));
  EXPECT_EQ(form.chunks[1].data(), original);
  std::size_t length = form.content_length;
  net::Request request;
  request.header("Accept", "application/json");
  net::attach(request, std::move(form));
  ASSERT_EQ(request.body.size(), 3u);
  EXPECT_EQ(request.body[1].data(), original);
  ASSERT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(request.headers[1].name, "Content-Type");
  EXPECT_EQ(request.headers[2].name, "Content-Length");
  EXPECT_EQ(request.headers[2].value, std::to_string(length));
}

}  // namespace
}  // namespace qb::service_test
