#pragma once
// The shell's built-in page services: events, application information, native dialogs,
// page file-system access, the opener, operating-system information and process control.
// Every call is judged against the permission set before it runs. Free of GTK, so tests
// drive it with a recording shell.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"
#include "context/permissions.hpp"
#include "shell/core/builtins/host.hpp"
#include "shell/shell.hpp"

namespace qb::shell::core {

// This shell's own version and the package it ships in (answered by the app service).
inline constexpr const char* kShellVersion = "0.1.0";
inline constexpr const char* kBundleType = "deb";
// The page function that delivers native events (defined by core.js).
inline constexpr const char* kDispatchFunction = "__SHELL_DISPATCH__";

// A script that hands one event to the listeners `ids` of document `doc`.
std::string dispatch_script(std::string_view doc, const std::vector<std::uint64_t>& ids, std::string_view event,
                            const Json& payload);

// Whether the bridge offers the operation's service at all; calls of other services are
// unknown operations and never reach the judgement.
bool service_offered(std::string_view operation);

// Why a call of `operation` from `caller` may not run: an unknown operation, or the
// permission set's refusal; empty when it may. Reads only the permission set, so the bridge
// judges on a worker before anything reaches the main thread.
std::string refuse_builtin(const context::PermissionSet& permissions, std::string_view operation,
                           const context::Caller& caller);

// The event subscriptions of one web view's page. They belong to one document at a time:
// a subscription from another document means that document replaced the old one, whose
// subscriptions went with it.
class EventListeners {
 public:
  void listen(const std::string& doc, const std::string& event, std::uint64_t id);
  void unlisten(const std::string& doc, const std::string& event, std::uint64_t id);
  std::vector<std::uint64_t> ids_for(const std::string& event) const;
  const std::string& doc() const { return doc_; }

 private:
  std::string doc_;
  std::map<std::uint64_t, std::string> events_;  // listener id -> event name
};

struct BuiltinEnv {
  const context::AppContext* context = nullptr;
  BridgeHost host;
  std::string window_label;
  // Evaluates a script in the view's page (main thread).
  std::function<void(const std::string& script)> run_script;
};

class Builtins {
 public:
  explicit Builtins(BuiltinEnv env);
  ~Builtins();
  Builtins(const Builtins&) = delete;
  Builtins& operator=(const Builtins&) = delete;

  // Main thread. Runs a call that refuse_builtin() let through; the answer goes through
  // `responder`, at once or later (dialogs).
  void run(const std::string& operation, const Json& args, const std::shared_ptr<Responder>& responder);

  // Main thread. Hands an event to the page's listeners of that name.
  void emit(const std::string& event, const Json& payload);

  const EventListeners& listeners() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qb::shell::core
