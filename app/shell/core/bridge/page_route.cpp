/*
 * Chooses one whole message's route by checks in a fixed order: the key first, so a message
 * without it is dropped unparsed and unanswered; then the main thread's refusal, the JSON parse,
 * the byte texts it names, and its shape. Commands pass unjudged. A built-in is judged against the
 * permissions for a caller built from the view's address.
 */
#include "shell/core/bridge/page_route.hpp"

#include <utility>

#include "shell/core/bridge/byte_buffers.hpp"
#include "shell/core/bridge/keyed_start.hpp"
#include "shell/core/builtins/builtins.hpp"

namespace qb::shell::core {

Route route_page_message(PageText in, const RouteRules& rules) {
  if (!starts_keyed(in.text, rules.key)) return Dropped{"no valid key"};
  if (!in.refusal.empty()) return Refused{in.refusal};
  auto json = parse_message_json(in.text, rules.limits);
  if (!json) return Refused{std::move(json.error())};
  if (auto bytes = read_byte_texts(*json, rules.sent); !bytes) return Refused{std::move(bytes.error())};
  auto message = parse_page_message(std::move(*json));
  if (!message) return Refused{std::move(message.error())};
  if (message->kind == PageMessage::Kind::Command) return ToCommand{std::move(*message)};
  std::string label(rules.window_label);
  context::Caller caller{classify_page(in.view_uri, message->page), in.view_uri, label, label};
  std::string refusal = refuse_builtin(*rules.permissions, message->name, caller);
  if (!refusal.empty()) return Refused{std::move(refusal)};
  return ToBuiltin{std::move(*message)};
}

}  // namespace qb::shell::core
