#pragma once
// A page message on its way in. The main thread only takes the text out of the page's value;
// a worker checks the key, parses, judges a built-in call, and says where the message goes.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "context/permissions.hpp"
#include "shell/core/bridge_message.hpp"

namespace qb::shell::core {

// core.js sends each message as one JSON text whose first member is the key, so a forged
// message is told apart before anything of it is parsed.
std::string keyed_start(std::string_view key);

// What the main thread hands to a worker.
struct PageText {
  std::string text;      // the message, or only its start when `refusal` is set
  std::string view_uri;  // the web view's address when the message arrived
  std::string refusal;   // why the main thread did not take the whole message
};

struct Dropped {  // lacks the key: nobody is answered
  std::string reason;
};
struct Refused {  // carries the key: the page is told why
  std::string reason;
};
struct ToCommand {  // for the application's commands
  PageMessage message;
};
struct ToBuiltin {  // judged and allowed; runs on the main thread
  PageMessage message;
};
using Route = std::variant<Dropped, Refused, ToCommand, ToBuiltin>;

struct RouteRules {
  std::string_view key;
  const context::PermissionSet* permissions = nullptr;
  std::string_view window_label;
  MessageLimits limits;
};

// Any thread: where one page message goes.
Route route_page_message(const PageText& in, const RouteRules& rules);

// The text of the messages queued but not yet read, bounded so that a page posting faster
// than the workers read cannot fill memory. Thread-safe.
class TextBudget {
 public:
  explicit TextBudget(std::size_t limit) : limit_(limit) {}
  // False, taking nothing, when `bytes` more would pass the limit.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes);

 private:
  std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

}  // namespace qb::shell::core
