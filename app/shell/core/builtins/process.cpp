// The process-control service: exit and restart, answered before the process goes.
#include <limits>

#include "shell/core/builtins/ops.hpp"

namespace qb::shell::core::builtin {

// A missing or null code exits with 0. A code outside int's range, such as 2147483648, is refused
// before the host is called.
Outcome process_exit(State& s, std::string_view op, const Json& args, const Answer& responder) {
  const Json& code_arg = value_arg(args, "code");
  long long code = 0;
  if (code_arg.is_number_integer()) code = code_arg.get<long long>();
  else if (!code_arg.is_null()) return std::unexpected(invalid_args(op, "`code` must be a whole number"));
  if (code < std::numeric_limits<int>::min() || code > std::numeric_limits<int>::max())
    return std::unexpected(invalid_args(op, "`code` is out of range"));
  if (!s.env.host.exit) return std::unexpected(std::string("process control is not available"));
  // The page is answered before exit runs, since no answer can arrive once the process is gone.
  // Returning later() keeps run() from answering a second time.
  responder->resolve(nullptr);
  s.env.host.exit(static_cast<int>(code));
  return later();
}

Outcome process_restart(State& s, std::string_view, const Json&, const Answer& responder) {
  if (!s.env.host.restart) return std::unexpected(std::string("process control is not available"));
  responder->resolve(nullptr);
  s.env.host.restart();
  return later();
}

}  // namespace qb::shell::core::builtin
