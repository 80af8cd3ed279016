#include "documents/free_name.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::documents {

std::string clean_download_name(std::string_view filename) {
  std::string name;
  name.reserve(filename.size());
  for (char c : filename)
    if (c != '/' && c != '\\' && c != '\0') name.push_back(c);
  if (name == "." || name == ".." || text::trim_unicode_space(name).empty()) return "download";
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
