/*
 * Takes a page message from raw text to a route. The key is checked on the text before anything is
 * parsed; then the JSON is parsed, the bytes it names are read, and a built-in is judged against
 * the permissions for the caller the page is classified as. TextBudget counts queued text with
 * compare-and-swap loops instead of a lock. read_message_part reads a part's head, and
 * PartAssembler keeps the pieces under its lock until the last one arrives, then joins them once.
 */
#include "shell/core/bridge/inbound.hpp"

#include <fmt/format.h>

#include <charconv>
#include <utility>

#include "shell/core/bridge/byte_buffers.hpp"
#include "shell/core/builtins/builtins.hpp"

namespace qb::shell::core {
namespace {

constexpr std::string_view kKeyMember = "{\"key\":\"";

// At least one character must follow the key, and it must be the closing quote. With key "ab",
// '{"key":"ab"' matches but '{"key":"abc"' does not.
bool starts_keyed(std::string_view text, std::string_view key) {
  if (!text.starts_with(kKeyMember)) return false;
  std::string_view rest = text.substr(kKeyMember.size());
  if (rest.size() <= key.size()) return false;
  bool matches = key_matches(rest.substr(0, key.size()), key);
  return matches && rest[key.size()] == '"';
}

}  // namespace

std::string keyed_start(std::string_view key) { return fmt::format("{}{}\"", kKeyMember, key); }

std::optional<std::string_view> after_keyed_start(std::string_view text, std::string_view key) {
  if (!starts_keyed(text, key)) return std::nullopt;
  // Skips the opening member, the key and its closing quote, so the rest begins just after the
  // key's value.
  return text.substr(kKeyMember.size() + key.size() + 1);
}

Route route_page_message(PageText in, const RouteRules& rules) {
  // A text without the key is dropped before its refusal is looked at, so only keyed text is ever
  // answered. The main thread's refusal then returns before any parsing.
  if (!starts_keyed(in.text, rules.key)) return Dropped{"no valid key"};
  if (!in.refusal.empty()) return Refused{in.refusal};
  auto json = parse_message_json(in.text, rules.limits, rules.sent);
  if (!json) return Refused{std::move(json.error())};
  if (auto bytes = read_byte_texts(*json); !bytes) return Refused{std::move(bytes.error())};
  auto message = parse_page_message(std::move(*json));
  if (!message) return Refused{std::move(message.error())};
  // Commands go on unjudged here. Only built-ins are checked, for a caller classified by both the
  // view's address and the page the message names.
  if (message->kind == PageMessage::Kind::Command) return ToCommand{std::move(*message)};
  std::string label(rules.window_label);
  context::Caller caller{classify_page(in.view_uri, message->page), in.view_uri, label, label};
  std::string refusal = refuse_builtin(*rules.permissions, message->name, caller);
  if (!refusal.empty()) return Refused{std::move(refusal)};
  return ToBuiltin{std::move(*message)};
}

// Writing the test as bytes > limit_ - used avoids overflow; used > limit_ guards that
// subtraction, since take_or_alone can leave used past the limit. A failed compare-exchange
// reloads used and the test runs again. Example: limit 100, used 70: 30 fits, 31 does not.
bool TextBudget::take(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
    if (used > limit_ || bytes > limit_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

// When used is 0, any size is taken, even past the limit; every later take then fails until enough
// is given back. Example: limit 100, 500 taken alone, then even 1 byte is refused.
bool TextBudget::take_or_alone(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
    if (used != 0 && (used > limit_ || bytes > limit_ - used)) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

void TextBudget::give_back(std::size_t bytes) { used_.fetch_sub(bytes); }

namespace {

// Reads `<name><digits>` at the start of `rest` and steps past it.
bool read_member(std::string_view& rest, std::string_view name, std::uint64_t& value) {
  if (!rest.starts_with(name)) return false;
  rest.remove_prefix(name.size());
  // For an unsigned value, from_chars takes decimal digits only, with no sign or spaces; an empty
  // number or one past the type's range is an error, so the text is not a part.
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc() || end == rest.data()) return false;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  return true;
}

// Reads the head's end, `,"last":<true|false>}`, at the start of `rest`; what follows it is
// the piece.
bool read_last(std::string_view& rest, bool& last) {
  for (bool is_last : {true, false}) {
    std::string_view tail = is_last ? ",\"last\":true}" : ",\"last\":false}";
    if (!rest.starts_with(tail)) continue;
    last = is_last;
    rest.remove_prefix(tail.size());
    return true;
  }
  return false;
}

}  // namespace

std::optional<MessagePart> read_message_part(std::string_view text, std::string_view key) {
  auto rest = after_keyed_start(text, key);
  MessagePart part;
  // Each reader steps `rest` forward, so the order of these calls is the order of the head's
  // members. Any mismatch means the text is not a part.
  if (!rest || !read_member(*rest, ",\"part\":", part.id) || !read_last(*rest, part.last)) return std::nullopt;
  part.piece = *rest;
  return part;
}

std::deque<PartAssembler::Open>::iterator PartAssembler::find(std::uint64_t id) {
  for (auto it = open_.begin(); it != open_.end(); ++it)
    if (it->id == id) return it;
  return open_.end();
}

void PartAssembler::erase(std::deque<Open>::iterator it) {
  // Keeps open_bytes_ equal to the sum of the open messages' sizes.
  open_bytes_ -= it->size;
  open_.erase(it);
}

PartAssembler::Outcome PartAssembler::join(Open& open) {
  Outcome whole{State::Whole, {}};
  whole.text.reserve(open.size);
  for (auto& piece : open.pieces) {
    whole.text.append(piece.text);
    piece = {};  // let go once copied, so that the pieces and the whole are not both held
  }
  return whole;
}

PartAssembler::Outcome PartAssembler::add(const MessagePart& part, const MessageLimits& limits) {
  std::lock_guard lock(mutex_);
  auto it = find(part.id);
  if (it == open_.end()) {
    // A message's first part starts it; anything else belongs to one forgotten meanwhile.
    if (!part.piece.starts_with(kKeyMember)) return {State::Refused, "the message's first parts were lost; send it again"};
    // When full, the oldest open message is dropped. Its later parts are then refused as lost,
    // because they do not start with the key member.
    if (open_.size() >= max_open_) erase(open_.begin());
    open_.push_back(Open{part.id, {}});
    it = std::prev(open_.end());
  }
  // it->size never exceeds max_message_, so the subtraction cannot wrap. Example: max 10 with 8
  // held: a 3-byte piece drops the whole message.
  if (part.piece.size() > max_message_ - it->size) {
    erase(it);
    return {State::Refused, too_large_text(limits)};
  }
  // This bound is shared by all open messages, so a message within its own limit is still refused
  // when others hold the room.
  if (part.piece.size() > max_open_bytes_ - open_bytes_) {
    erase(it);
    return {State::Refused, std::string(kTooManyLargeMessages)};
  }
  // Without a keeper, the piece is copied into a shared string, so the stored view outlives the
  // caller's text.
  if (part.keeper) {
    it->pieces.push_back({part.piece, part.keeper});
  } else {
    auto own = std::make_shared<const std::string>(part.piece);
    it->pieces.push_back({*own, own});
  }
  it->size += part.piece.size();
  open_bytes_ += part.piece.size();
  // On the last part, the message is joined and then erased, which gives its bytes back to
  // open_bytes_.
  if (!part.last) return {State::More, {}};
  Outcome whole = join(*it);
  erase(it);
  return whole;
}

void PartAssembler::abandon(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // An unknown id does nothing, so a message already forgotten may be abandoned again.
  if (auto it = find(id); it != open_.end()) erase(it);
}

}  // namespace qb::shell::core
