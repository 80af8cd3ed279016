#include "shell/core/bridge/json_scan.hpp"

#include <cstring>

namespace qb::shell::core {

std::size_t json_string_end(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    const void* quote = std::memchr(text.data() + from, '"', text.size() - from);
    if (quote == nullptr) break;
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
    // Escaped by an odd run of backslashes before it, each of which escapes the next.
    std::size_t slashes = 0;
    while (at - slashes > from && text[at - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return at;
    from = at + 1;
  }
  return text.size();
}

}  // namespace qb::shell::core
