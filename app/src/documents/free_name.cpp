#include "documents/free_name.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::documents {

namespace {

// Embeddings, overrides and isolates: "\u202Efdp.exe" shows as "exe.pdf".
bool is_bidi_format(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

}  // namespace

std::string clean_download_name(std::string_view filename) {
  std::string name;
  name.reserve(filename.size());
  bool at_start = true;
  for (std::size_t i = 0; i < filename.size();) {
    auto [cp, length] = text::code_point_at(filename, i);
    std::string_view bytes = filename.substr(i, length);
    i += length;
    // A control character (a line feed, an escape) shows something other than the file's name.
    if (cp == '/' || cp == '\\' || text::is_control(cp) || is_bidi_format(cp)) continue;
    // A leading dot hides the file and may name one a shell reads (".profile"); leading blanks
    // hide what the name is.
    if (at_start && (cp == '.' || text::is_unicode_space(cp))) continue;
    at_start = false;
    name.append(bytes);
  }
  if (name.empty()) return "download";
  return name;
}

NameParts split_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string numbered_name(const NameParts& parts, int n) {
  return fmt::format("{} ({}){}", parts.stem, n, parts.extension ? "." + *parts.extension : std::string());
}

}  // namespace qb::documents
