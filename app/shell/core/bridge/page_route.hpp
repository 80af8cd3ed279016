#pragma once
// Where one whole page message goes: dropped when it lacks the key, refused with a reason the
// page hears, or on to a command or a judged built-in service. Free of threads.
#include <string>
#include <string_view>
#include <variant>

#include "context/permissions.hpp"
#include "shell/core/bridge/message.hpp"

namespace qb::shell::core {

struct SentBytes;

// One message, whole, as a worker reads it.
struct PageText {
  std::string_view text;  // the message, or only its start when `refusal` is set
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
  SentBytes* sent = nullptr;  // the bytes sent before messages, and what this one took
};

// Any thread: where one page message goes.
Route route_page_message(PageText in, const RouteRules& rules);

}  // namespace qb::shell::core
