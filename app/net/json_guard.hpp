#pragma once
// Checks on untrusted JSON text before it is read into values: strict UTF-8, no key given
// twice in one object, and a bound on nesting.
#include <expected>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace qb::net {

// Syntax, duplicate keys ("duplicate field `name`") and nesting deeper than `max_depth`.
std::expected<void, std::string> check_json_shape(std::string_view text, std::size_t max_depth = 64);

}  // namespace qb::net
