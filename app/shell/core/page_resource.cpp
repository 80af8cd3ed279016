/*
 * Maps a page path to an embedded resource and its content type. The page table resolves the path
 * to a key, the key's extension picks a MIME type from a fixed table, and a key whose extension is
 * not listed is refused with an error text.
 */
#include "shell/core/page_resource.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

#include "shell/shell.hpp"

namespace qb::shell::core {
namespace {

struct MimeRow {
  std::string_view extension;
  const char* type;
};

constexpr MimeRow kMimeTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

std::optional<std::string> page_mime_type(std::string_view key) {
  auto dot = key.rfind('.');
  auto slash = key.rfind('/');
  // No dot at all, or a dot only in a directory name such as "/a.b/page", means the key has no
  // extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  // Lowercased so that "PAGE.HTML" matches the "html" row.
  std::string extension(key.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& row : kMimeTypes)
    if (row.extension == extension) return std::string(row.type);
  return std::nullopt;
}

bool serves_pages(std::string_view scheme, std::string_view host) {
  return ascii_iequals(scheme, kPageScheme) && ascii_iequals(host, kPageHost);
}

std::expected<PageResource, std::string> page_resource_at(std::string_view path, const context::PageTable& pages) {
  std::string key = pages.resolve(path);
  auto mime = page_mime_type(key);
  if (!mime) return std::unexpected(fmt::format("page {} has a type that is not served", key));
  // The resource path is the table's prefix with the key appended: prefix "/res" and key
  // "/login.html" give "/res/login.html".
  return PageResource{key, pages.resource_prefix + key, *mime};
}

}  // namespace qb::shell::core
