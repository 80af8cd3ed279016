/*
 * Converts paths between the forms that dialogs, pages and the system use: dialog answers and file
 * addresses become byte paths, and a non-UTF-8 path goes to pages as a percent-escaped file
 * address that path_from_page decodes back.
 */
#include "documents/local_names.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "net/url.hpp"

namespace qb::documents {
namespace {

constexpr std::string_view kFileAddress = "file://";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Byte 0xE9, for instance, becomes "%E9".
void escape_bytes(std::string& out, std::string_view bytes) {
  for (unsigned char byte : bytes) out += fmt::format("%{:02X}", byte);
}

}  // namespace

std::optional<std::string> file_name_of(const std::filesystem::path& path) {
  const std::string& text = path.native();
  auto slash = text.rfind('/');
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  // A trailing slash leaves the last part empty, so "/docs/" gives nothing.
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return text::to_valid_utf8(last);
}

std::optional<std::string> file_uri_to_path(const std::string& uri) {
  auto url = net::parse_url(uri);
  if (!url || url->scheme != "file") return std::nullopt;
  if (!url->host.empty() && url->host != "localhost") return std::nullopt;
  std::string path = text::percent_decode_bytes(url->path);
  // "%00" would cut the path short where the system reads it: "notes.txt%00.pdf" is no PDF.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::optional<std::string> local_path_from_answer(const std::string& answer) {
  // Dialogs answer absolute paths; anything else is an address.
  if (answer.starts_with('/')) return answer;
  return file_uri_to_path(answer);
}

std::string path_for_page(std::string_view path) {
  if (text::is_valid_utf8(path)) return std::string(path);
  std::string out(kFileAddress);
  for (std::size_t i = 0; i < path.size();) {
    auto [cp, length] = text::code_point_at(path, i);
    std::string_view piece = path.substr(i, length);
    // An invalid sequence reads as U+FFFD; the character itself is written as it is.
    if ((cp == 0xFFFD && piece != kReplacement) || piece == "%")
      escape_bytes(out, piece);
    else
      out += piece;
    i += length;
  }
  return out;
}

std::optional<std::string> path_from_page(std::string_view text) {
  std::string path = text.starts_with(kFileAddress) && text.substr(kFileAddress.size()).starts_with('/')
                         ? text::percent_decode_bytes(text.substr(kFileAddress.size()))
                         : std::string(text);
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace qb::documents
