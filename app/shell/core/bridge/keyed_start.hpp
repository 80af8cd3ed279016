#pragma once
// core.js sends each message as one JSON text whose first member is the key, so a forged
// message is told apart before anything of it is parsed.
#include <optional>
#include <string>
#include <string_view>

namespace qb::shell::core {

// What every text core.js sends begins with, the key's value next.
inline constexpr std::string_view kKeyMember = "{\"key\":\"";

std::string keyed_start(std::string_view key);
// Whether `text` begins with the keyed start of `key`.
bool starts_keyed(std::string_view text, std::string_view key);
// What follows the keyed start; nothing when the text does not begin with it.
std::optional<std::string_view> after_keyed_start(std::string_view text, std::string_view key);

}  // namespace qb::shell::core
