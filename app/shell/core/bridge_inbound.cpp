/*
 * Recognises a keyed message, routes one whole page message and counts the queued text bytes. The
 * route checks the key, then the main thread's refusal, the JSON parse, the message's shape, and,
 * for a built-in, the permissions.
 */
#include "shell/core/bridge_inbound.hpp"

#include <fmt/format.h>

#include <utility>

#include "shell/core/builtin.hpp"

namespace qb::shell::core {
namespace {

constexpr std::string_view kKeyMember = "{\"key\":\"";

// The text must begin `{"key":"`, the key, then `"`; with key `ab`, `{"key":"ab"` passes and
// `{"key":"abc"` fails.
bool starts_keyed(std::string_view text, std::string_view key) {
  if (!text.starts_with(kKeyMember)) return false;
  std::string_view rest = text.substr(kKeyMember.size());
  // `<=` leaves room for the closing quote, so a text ending right after the key is refused.
  if (rest.size() <= key.size()) return false;
  bool matches = key_matches(rest.substr(0, key.size()), key);
  return matches && rest[key.size()] == '"';
}

}  // namespace

// Produces exactly the prefix `starts_keyed` accepts.
std::string keyed_start(std::string_view key) { return fmt::format("{}{}\"", kKeyMember, key); }

Route route_page_message(const PageText& in, const RouteRules& rules) {
  if (!starts_keyed(in.text, rules.key)) return Dropped{"no valid key"};
  if (!in.refusal.empty()) return Refused{in.refusal};
  auto json = parse_message_json(in.text, rules.limits);
  if (!json) return Refused{std::move(json.error())};
  auto message = parse_page_message(std::move(*json));
  if (!message) return Refused{std::move(message.error())};
  if (message->kind == PageMessage::Kind::Command) return ToCommand{std::move(*message)};
  std::string label(rules.window_label);
  context::Caller caller{classify_page(in.view_uri, message->page), in.view_uri, label, label};
  std::string refusal = refuse_builtin(*rules.permissions, message->name, caller);
  if (!refusal.empty()) return Refused{std::move(refusal)};
  return ToBuiltin{std::move(*message)};
}

// Compare-exchange reloads `used` on failure, so the limit is checked again against the current
// count.
bool TextBudget::take(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
    if (bytes > limit_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

// Unsigned: giving back more than was taken wraps the count.
void TextBudget::give_back(std::size_t bytes) { used_.fetch_sub(bytes); }

}  // namespace qb::shell::core
