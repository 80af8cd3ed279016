#pragma once
// A page's JSON.stringify writes half of a surrogate pair, left on its own in a string, as an
// escape (\ud800) that no UTF-8 text can hold and the JSON parser refuses. A browser writes
// U+FFFD for it; so does the bridge, before it parses a message.
#include <optional>
#include <string>
#include <string_view>

namespace qb::shell::core {

// The text with each escape of a lone surrogate written as \ufffd, which is as long; nullopt
// when there is none, so that a message is copied only when it holds one. A pair written as
// two escapes stays as it is.
std::optional<std::string> with_lone_surrogates_replaced(std::string_view text);

}  // namespace qb::shell::core
