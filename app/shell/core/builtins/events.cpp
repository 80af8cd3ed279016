// The event service: subscriptions of the page, and events sent by it.
#include "base/try.hpp"
#include "shell/core/builtins/ops.hpp"

#include <fmt/format.h>

namespace qb::shell::core {
namespace {

std::string dump(const Json& value) {
  // ASCII only, so the text is a valid script literal whatever the payload holds.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

std::string dispatch_script(std::string_view doc, const std::vector<std::uint64_t>& ids, std::string_view event,
                            const Json& payload) {
  Json id_list = Json::array();
  for (auto id : ids) id_list.push_back(id);
  // The script looks up the dispatch function on window and calls it only if it is a function, so
  // an event sent before it exists is dropped. For doc "a", ids [3], event "x" and payload
  // {"k":1}, the call is d("a",[3],"x",{"k":1}). The doubled braces are fmt escapes for literal
  // braces.
  return fmt::format("(function(d){{if(typeof d===\"function\")d({},{},{},{});}})(window.{});", dump(Json(doc)),
                     dump(id_list), dump(Json(event)), dump(payload), kDispatchFunction);
}


// A new document id drops every subscription of the previous document before adding this one.
// Listening again with the same id replaces that id's event, since each id maps to exactly one
// event name.
void EventListeners::listen(const std::string& doc, const std::string& event, std::uint64_t id) {
  if (doc != doc_) {
    doc_ = doc;
    events_.clear();
  }
  events_[id] = event;
}

void EventListeners::unlisten(const std::string& doc, const std::string& event, std::uint64_t id) {
  // Calls naming another document change nothing. An id is removed only when it is registered for
  // this same event.
  if (doc != doc_) return;
  auto it = events_.find(id);
  if (it != events_.end() && it->second == event) events_.erase(it);
}

// The map is scanned in key order, so ids come out ascending. The result is empty when nothing
// listens.
std::vector<std::uint64_t> EventListeners::ids_for(const std::string& event) const {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, name] : events_)
    if (name == event) ids.push_back(id);
  return ids;
}

void Builtins::emit(const std::string& event, const Json& payload) { builtin::deliver(*state_, event, payload); }

namespace builtin {
namespace {

// The longest document id accepted, in bytes.
constexpr std::size_t kMaxDocId = 64;

std::expected<std::string, std::string> event_name(std::string_view op, const Json& args) {
  auto event = text_arg(op, args, "event");
  // text_arg already rejects a missing key; this adds the empty-name case.
  if (event && event->empty()) return std::unexpected(invalid_args(op, "`event` must not be empty"));
  return event;
}

std::expected<std::string, std::string> doc_id(std::string_view op, const Json& args) {
  auto doc = text_arg(op, args, "doc");
  if (doc && (doc->empty() || doc->size() > kMaxDocId))
    return std::unexpected(invalid_args(op, "`doc` must be a short document id"));
  return doc;
}


}  // namespace

// Nothing runs when no listener has this event or when no script runner is set. The script carries
// the current document id along with the listener ids.
void deliver(State& s, const std::string& event, const Json& payload) {
  auto ids = s.listeners.ids_for(event);
  if (ids.empty() || !s.env.run_script) return;
  s.env.run_script(dispatch_script(s.listeners.doc(), ids, event, payload));
}

Outcome event_listen(State& s, std::string_view op, const Json& args, const Answer&) {
  auto event = QB_TRY(event_name(op, args));
  auto id = QB_TRY(id_arg(op, args, "handler"));
  auto doc = QB_TRY(doc_id(op, args));
  // Returns the handler id so the page can later pass it to unlisten.
  s.listeners.listen(doc, event, id);
  return now(id);
}

Outcome event_unlisten(State& s, std::string_view op, const Json& args, const Answer&) {
  auto event = QB_TRY(event_name(op, args));
  auto id = QB_TRY(id_arg(op, args, "id"));
  auto doc = QB_TRY(doc_id(op, args));
  s.listeners.unlisten(doc, event, id);
  return now(nullptr);
}

Outcome event_emit(State& s, std::string_view op, const Json& args, const Answer&) {
  auto event = QB_TRY(event_name(op, args));
  deliver(s, event, value_arg(args, "payload"));
  return now(nullptr);
}

Outcome event_emit_to(State& s, std::string_view op, const Json& args, const Answer&) {
  auto target = QB_TRY(text_arg(op, args, "target"));
  auto event = QB_TRY(event_name(op, args));
  // This view's window and web view share one label; other targets have no listeners here.
  if (target == s.env.window_label) deliver(s, event, value_arg(args, "payload"));
  return now(nullptr);
}

}  // namespace builtin
}  // namespace qb::shell::core
