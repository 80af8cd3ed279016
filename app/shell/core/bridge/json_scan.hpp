#pragma once
// Stepping over JSON strings without reading them character by character: a message's
// strings may hold a whole document.
#include <cstddef>
#include <string_view>

namespace qb::shell::core {

// Where the string whose characters start at `from` (just past its opening quote) ends: the
// place of its closing quote, the first one not escaped; text.size() when it never ends.
std::size_t json_string_end(std::string_view text, std::size_t from);

}  // namespace qb::shell::core
