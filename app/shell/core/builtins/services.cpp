/*
 * Maps operation names to their functions, reads call arguments, and runs calls. A call is judged
 * first by refuse_builtin: its service prefix must be offered, then the permission set decides,
 * then the name must be in the table. Builtins::run later looks the name up again, calls the
 * function with the per-view state and turns its outcome into the responder's resolve or reject.
 * The argument readers treat a missing key and a null value alike, and their errors name both the
 * operation and the key.
 */
#include <spdlog/spdlog.h>

#include <array>
#include <fmt/format.h>
#include <utility>

#include "base/log.hpp"
#include "shell/core/builtins/ops.hpp"
#include "base/try.hpp"

namespace qb::shell::core {
namespace builtin {
namespace {

struct OpRow {
  std::string_view name;
  Op op;
};

// Lookup scans this table in order, so a repeated name would always find its first row. A new
// operation needs a row here and also its service prefix in kOfferedServices, or refuse_builtin
// reports it as unknown before it is judged.
constexpr OpRow kOps[] = {
    {"event.listen", event_listen},
    {"event.unlisten", event_unlisten},
    {"event.emit", event_emit},
    {"event.emit_to", event_emit_to},
    {"app.name", app_name},
    {"app.version", app_version},
    {"app.identifier", app_identifier},
    {"app.shell_version", app_shell_version},
    {"app.bundle_type", app_bundle_type},
    {"app.register_listener", app_register_listener},
    {"app.remove_listener", app_remove_listener},
    {"dialog.message", dialog_message},
    {"dialog.open", dialog_open},
    {"dialog.save", dialog_save},
    {"fs.exists", fs_exists},
    {"fs.mkdir", fs_mkdir},
    {"fs.read_dir", fs_read_dir},
    {"fs.read_file", fs_read_file},
    {"fs.read_text_file", fs_read_text_file},
    {"fs.read_text_file_lines", fs_read_text_file_lines},
    {"fs.read_text_file_lines_next", fs_read_text_file_lines_next},
    {"opener.open_url", opener_open_url},
    {"opener.open_path", opener_open_path},
    {"opener.reveal_item", opener_reveal_item},
    {"os.arch", os_arch},
    {"os.exe_extension", os_exe_extension},
    {"os.family", os_family},
    {"os.locale", os_locale},
    {"os.type", os_type},
    {"os.platform", os_platform},
    {"os.version", os_version},
    {"process.exit", process_exit},
    {"process.restart", process_restart},
};

}  // namespace

Op find_op(std::string_view operation) {
  for (const auto& row : kOps)
    if (row.name == operation) return row.op;
  return nullptr;
}

std::string invalid_args(std::string_view op, std::string_view reason) {
  return fmt::format("invalid args for {}: {}", op, reason);
}

// A missing or null key is an error here. For example, "fs.exists" without `path` gives "invalid
// args for fs.exists: missing key `path`".
std::expected<std::string, std::string> text_arg(std::string_view op, const Json& args, std::string_view key) {
  auto value = QB_TRY(optional_text_arg(op, args, key));
  if (!value) return std::unexpected(invalid_args(op, fmt::format("missing key `{}`", key)));
  return std::move(*value);
}

std::expected<std::optional<std::string>, std::string> optional_text_arg(std::string_view op, const Json& args,
                                                                         std::string_view key) {
  const Json& value = value_arg(args, key);
  // A null value counts as absent, the same as a missing key.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return std::unexpected(invalid_args(op, fmt::format("`{}` must be a string", key)));
  return std::optional<std::string>(value.get<std::string>());
}

// Accepts unsigned values and non-negative signed integers. Negative numbers, fractions such as
// 1.5, and strings such as "3" are rejected.
std::expected<std::uint64_t, std::string> id_arg(std::string_view op, const Json& args, std::string_view key) {
  const Json& value = value_arg(args, key);
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::unexpected(invalid_args(op, fmt::format("`{}` must be a whole number", key)));
}

// Only a JSON true counts. A missing key, the string "true" or the number 1 all read as false.
bool flag_arg(const Json& args, std::string_view key) {
  const Json& value = value_arg(args, key);
  return value.is_boolean() && value.get<bool>();
}

const Json& value_arg(const Json& args, std::string_view key) {
  // The shared static null lets the function return a reference that stays valid after the call,
  // even when the key is missing.
  static const Json null_value;
  // When args is not an object, such as an array or null, every key reads as missing.
  if (!args.is_object()) return null_value;
  auto it = args.find(key);
  return it == args.end() ? null_value : *it;
}

}  // namespace builtin

namespace {
constexpr std::array<std::string_view, 7> kOfferedServices = {"event", "app", "dialog", "fs", "opener", "os", "process"};
}

bool service_offered(std::string_view operation) {
  auto dot = operation.find('.');
  // "fs.exists" yields the service "fs". Names with no dot, a leading dot (".x") or a trailing dot
  // ("fs.") are not offered.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == operation.size()) return false;
  auto service = operation.substr(0, dot);
  for (auto s : kOfferedServices)
    if (s == service) return true;
  return false;
}

// The state starts with no listeners, no app listeners and no open readers, and resource ids start
// at 1.
Builtins::Builtins(BuiltinEnv env) : state_(std::make_unique<State>()) { state_->env = std::move(env); }

Builtins::~Builtins() = default;

const EventListeners& Builtins::listeners() const { return state_->listeners; }

std::string refuse_builtin(const context::PermissionSet& permissions, std::string_view operation,
                           const context::Caller& caller) {
  std::string unknown = fmt::format("unknown operation {}", operation);
  // A service outside the offered list gets the unknown-operation text without ever being judged.
  if (!service_offered(operation)) return unknown;
  std::string refusal = context::judge(permissions, operation, caller);
  if (!refusal.empty()) return refusal;
  // The permission refusal is checked first, so it wins. Only an allowed call of an offered
  // service with an unlisted name, such as "fs.write_file", is reported as unknown.
  return builtin::find_op(operation) == nullptr ? unknown : std::string();
}

void Builtins::run(const std::string& operation, const Json& args, const std::shared_ptr<Responder>& responder) {
  builtin::Op op = builtin::find_op(operation);
  // The name is looked up again here, and a name missing from the table is rejected rather than
  // run.
  if (op == nullptr) return responder->reject(fmt::format("unknown operation {}", operation));
  builtin::Outcome outcome;
  // Any exception from an operation becomes a rejection. The detail goes to the log, and the page
  // only sees "<operation> failed".
  try {
    outcome = op(*state_, operation, args, responder);
  } catch (const std::exception& e) {
    // A service's failure is the page's rejection, never the loop's end.
    log::get(targets::shell)->warn("[bridge] {} failed: {}", operation, e.what());
    outcome = std::unexpected(fmt::format("{} failed", operation));
  }
  if (!outcome) return responder->reject(outcome.error());
  // An empty optional means the operation has answered, or will answer later, through the
  // responder itself. So run must not answer a second time.
  if (*outcome) responder->resolve(std::move(**outcome));
}

}  // namespace qb::shell::core
