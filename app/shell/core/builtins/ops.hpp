#pragma once
// Inside the built-in services: the per-view state, the argument readers, and one function
// per operation. Each operation answers at once through its result, or answers later through
// the responder (dialogs) and returns nothing.
#include <cstdint>
#include <expected>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/core/builtins/builtins.hpp"

namespace qb::shell::core {

struct Builtins::State {
  BuiltinEnv env;
  EventListeners listeners;
  std::set<std::uint64_t> app_listeners;
  // fs.read_text_file_lines: open readers by resource id.
  std::map<std::uint64_t, std::unique_ptr<std::ifstream>> line_readers;
  std::uint64_t next_resource = 1;

  const context::PermissionSet& permissions() const { return env.context->permissions; }
};

namespace builtin {

using State = Builtins::State;
using Answer = std::shared_ptr<Responder>;
// A value to answer now, nothing when the operation answers later, or the rejection text.
using Outcome = std::expected<std::optional<Json>, std::string>;
inline Outcome now(Json value) { return std::optional<Json>(std::move(value)); }
inline Outcome later() { return std::optional<Json>(); }
using Op = Outcome (*)(State&, std::string_view op, const Json& args, const Answer& responder);

// The operation's function, or null when the bridge has none of that name.
Op find_op(std::string_view operation);

// Argument readers; their errors name the operation and the key.
std::expected<std::string, std::string> text_arg(std::string_view op, const Json& args, std::string_view key);
std::expected<std::optional<std::string>, std::string> optional_text_arg(std::string_view op, const Json& args,
                                                                         std::string_view key);
std::expected<std::uint64_t, std::string> id_arg(std::string_view op, const Json& args, std::string_view key);
bool flag_arg(const Json& args, std::string_view key);
const Json& value_arg(const Json& args, std::string_view key);  // null when missing
std::string invalid_args(std::string_view op, std::string_view reason);

// Hands an event to the page's listeners of that name.
void deliver(State& s, const std::string& event, const Json& payload);

// events and application information
Outcome event_listen(State&, std::string_view, const Json&, const Answer&);
Outcome event_unlisten(State&, std::string_view, const Json&, const Answer&);
Outcome event_emit(State&, std::string_view, const Json&, const Answer&);
Outcome event_emit_to(State&, std::string_view, const Json&, const Answer&);
Outcome app_name(State&, std::string_view, const Json&, const Answer&);
Outcome app_version(State&, std::string_view, const Json&, const Answer&);
Outcome app_identifier(State&, std::string_view, const Json&, const Answer&);
Outcome app_shell_version(State&, std::string_view, const Json&, const Answer&);
Outcome app_bundle_type(State&, std::string_view, const Json&, const Answer&);
Outcome app_register_listener(State&, std::string_view, const Json&, const Answer&);
Outcome app_remove_listener(State&, std::string_view, const Json&, const Answer&);
// native dialogs
Outcome dialog_message(State&, std::string_view, const Json&, const Answer&);
Outcome dialog_open(State&, std::string_view, const Json&, const Answer&);
Outcome dialog_save(State&, std::string_view, const Json&, const Answer&);
// page file-system access
Outcome fs_exists(State&, std::string_view, const Json&, const Answer&);
Outcome fs_mkdir(State&, std::string_view, const Json&, const Answer&);
Outcome fs_read_dir(State&, std::string_view, const Json&, const Answer&);
Outcome fs_read_file(State&, std::string_view, const Json&, const Answer&);
Outcome fs_read_text_file(State&, std::string_view, const Json&, const Answer&);
Outcome fs_read_text_file_lines(State&, std::string_view, const Json&, const Answer&);
Outcome fs_read_text_file_lines_next(State&, std::string_view, const Json&, const Answer&);
// opener and process control
Outcome opener_open_url(State&, std::string_view, const Json&, const Answer&);
Outcome opener_open_path(State&, std::string_view, const Json&, const Answer&);
Outcome opener_reveal_item(State&, std::string_view, const Json&, const Answer&);
Outcome process_exit(State&, std::string_view, const Json&, const Answer&);
Outcome process_restart(State&, std::string_view, const Json&, const Answer&);
// operating-system information
Outcome os_arch(State&, std::string_view, const Json&, const Answer&);
Outcome os_exe_extension(State&, std::string_view, const Json&, const Answer&);
Outcome os_family(State&, std::string_view, const Json&, const Answer&);
Outcome os_locale(State&, std::string_view, const Json&, const Answer&);
Outcome os_type(State&, std::string_view, const Json&, const Answer&);
Outcome os_platform(State&, std::string_view, const Json&, const Answer&);
Outcome os_version(State&, std::string_view, const Json&, const Answer&);

// The page's locale as a BCP 47 tag from a POSIX locale name ("en_US.UTF-8" -> "en-US");
// nothing for "C", "POSIX" or an empty name.
std::optional<std::string> bcp47_from_posix(std::string_view posix);
// The first set of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES, LANG, as a tag.
std::optional<std::string> locale_from_environment();

// A path a page names, in the form its scope is checked in: absolute, "." and ".." steps
// and symbolic links resolved as far as the path exists. Relative paths have none.
std::optional<std::string> scoped_path(std::string_view path);

}  // namespace builtin
}  // namespace qb::shell::core
