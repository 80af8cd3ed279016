#include "shell/core/bridge/message_parts.hpp"

#include <charconv>
#include <utility>

#include "shell/core/bridge/keyed_start.hpp"
#include "shell/core/bridge/text_budget.hpp"

namespace qb::shell::core {
namespace {

// Reads `<name><digits>` at the start of `rest` and steps past it.
bool read_member(std::string_view& rest, std::string_view name, std::uint64_t& value) {
  if (!rest.starts_with(name)) return false;
  rest.remove_prefix(name.size());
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
  if (!rest || !read_member(*rest, ",\"part\":", part.id) || !read_last(*rest, part.last)) return std::nullopt;
  part.piece = *rest;
  return part;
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
  Open* open = open_.find(part.id);
  if (open == nullptr) {
    // A message's first part starts it; anything else belongs to one forgotten meanwhile.
    if (!part.piece.starts_with(kKeyMember)) return {State::Refused, "the message's first parts were lost; send it again"};
    open = &open_.open(Open{part.id});
  }
  if (part.piece.size() > max_message_ - open->size) {
    open_.close(part.id);
    return {State::Refused, too_large_text(limits)};
  }
  if (part.piece.size() > max_open_bytes_ - open_.held()) {
    open_.close(part.id);
    return {State::Refused, std::string(kTooManyLargeMessages)};
  }
  if (part.keeper) {
    open->pieces.push_back({part.piece, part.keeper});
  } else {
    auto own = std::make_shared<const std::string>(part.piece);
    open->pieces.push_back({*own, own});
  }
  open_.grow(*open, part.piece.size());
  if (!part.last) return {State::More, {}};
  Outcome whole = join(*open);
  open_.close(part.id);
  return whole;
}

void PartAssembler::abandon(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  open_.close(id);
}

}  // namespace qb::shell::core
