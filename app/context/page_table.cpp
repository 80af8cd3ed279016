#include "page_table.hpp"

#include <algorithm>

namespace qb::context {

bool PageTable::contains(std::string_view key) const {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string PageTable::resolve(std::string_view request_path) const {
  static constexpr std::string_view kEntry = "/index.html";
  if (request_path.empty() || request_path == "/") return std::string(kEntry);
  // Keys always begin with "/"; a bare name is looked up as if it had one.
  std::string path = request_path.front() == '/' ? std::string(request_path) : "/" + std::string(request_path);
  for (std::string candidate : {path, path + ".html", path + "/index.html"})
    if (contains(candidate)) return candidate;
  return std::string(kEntry);
}

}  // namespace qb::context
