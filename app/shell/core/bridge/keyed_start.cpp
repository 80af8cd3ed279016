/*
 * Builds and checks the start that every keyed text begins with. after_keyed_start's substr stays
 * within the text only because starts_keyed has checked that the key and its closing quote are all
 * there.
 */
#include "shell/core/bridge/keyed_start.hpp"

#include <fmt/format.h>

#include "shell/core/bridge/message.hpp"

namespace qb::shell::core {

std::string keyed_start(std::string_view key) { return fmt::format("{}{}\"", kKeyMember, key); }

bool starts_keyed(std::string_view text, std::string_view key) {
  if (!text.starts_with(kKeyMember)) return false;
  std::string_view rest = text.substr(kKeyMember.size());
  // Using <= leaves room for the closing quote, so rest[key.size()] stays in range.
  if (rest.size() <= key.size()) return false;
  bool matches = key_matches(rest.substr(0, key.size()), key);
  return matches && rest[key.size()] == '"';
}

std::optional<std::string_view> after_keyed_start(std::string_view text, std::string_view key) {
  if (!starts_keyed(text, key)) return std::nullopt;
  return text.substr(kKeyMember.size() + key.size() + 1);
}

}  // namespace qb::shell::core
