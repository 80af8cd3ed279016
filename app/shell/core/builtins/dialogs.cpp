// The native-dialog service: the message box, the file-open and the file-save dialog.
#include <filesystem>
#include <utility>

#include "runtime/runtime.hpp"
#include "shell/core/builtins/ops.hpp"
#include "base/try.hpp"

namespace qb::shell::core::builtin {
namespace {

using Picked = std::optional<std::string>;

// A missing or null `filters` key gives no filters. Any entry that is not an object with a string
// `name` and an array of string `extensions` rejects the whole argument. For example,
// [{"name":"Images","extensions":["png"]}] gives one filter with one extension.
std::expected<std::vector<FileFilter>, std::string> filters_arg(std::string_view op, const Json& args) {
  const Json& list = value_arg(args, "filters");
  std::vector<FileFilter> filters;
  if (list.is_null()) return filters;
  auto bad = [&] { return std::unexpected(invalid_args(op, "`filters` must be a list of {name, extensions}")); };
  if (!list.is_array()) return bad();
  for (const Json& entry : list) {
    if (!entry.is_object()) return bad();
    auto name = entry.find("name");
    auto extensions = entry.find("extensions");
    if (name == entry.end() || !name->is_string() || extensions == entry.end() || !extensions->is_array()) return bad();
    FileFilter filter{name->get<std::string>(), {}};
    for (const Json& ext : *extensions) {
      if (!ext.is_string()) return bad();
      filter.extensions.push_back(ext.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// The first bad argument returns at once through QB_TRY, so later keys are never read. A null or
// missing `title` falls back to the caller's default.
std::expected<FileDialog, std::string> dialog_arg(std::string_view op, const Json& args, const char* default_title) {
  FileDialog dialog;
  auto title = QB_TRY(optional_text_arg(op, args, "title"));
  dialog.title = title.value_or(default_title);
  auto default_path = QB_TRY(optional_text_arg(op, args, "defaultPath"));
  if (default_path && !default_path->empty()) {
    // The dialogs take a file name; the folder part of a default path is not used.
    auto name = std::filesystem::path(*default_path).filename().string();
    // "/home/a/report.txt" gives "report.txt". "/home/a/" has an empty file name, so default_name
    // stays unset.
    if (!name.empty()) dialog.default_name = name;
  }
  auto filters = QB_TRY(filters_arg(op, args));
  dialog.filters = std::move(filters);
  return dialog;
}

// Waits for the shell's pick and turns it into the page's answer. An error rejects, and no path (a
// cancel) resolves to null. A path resolves as a string, or as a one-element array when as_list is
// set. The task holds a shared pointer to the responder, so the responder outlives the call that
// spawned it.
rt::Task<void> answer_when_picked(rt::OneShotReceiver<Picked> answer, Answer responder, bool as_list) {
  auto picked = co_await answer.recv();
  if (!picked) {
    responder->reject(picked.error());
    co_return;
  }
  if (!*picked) {
    responder->resolve(nullptr);  // cancelled
    co_return;
  }
  if (!as_list) {
    responder->resolve(Json(std::move(**picked)));
    co_return;
  }
  Json list = Json::array();
  list.push_back(std::move(**picked));
  responder->resolve(std::move(list));
}

const char* kNoDialogs = "native dialogs are not available";

}  // namespace

// The message is checked before the host, so a missing `message` is reported as an argument error
// even where no message box exists. The page is answered only after message_box returns.
Outcome dialog_message(State& s, std::string_view op, const Json& args, const Answer&) {
  auto message = QB_TRY(text_arg(op, args, "message"));
  if (!s.env.host.message_box) return std::unexpected(std::string(kNoDialogs));
  s.env.host.message_box(message);
  return now(nullptr);
}

Outcome dialog_open(State& s, std::string_view op, const Json& args, const Answer& responder) {
  auto dialog = QB_TRY(dialog_arg(op, args, "Open"));
  // Arguments are validated before the host is checked, so bad arguments are reported even without
  // dialogs.
  if (s.env.host.shell == nullptr) return std::unexpected(std::string(kNoDialogs));
  // One path is picked at a time; a page that asked for several receives a list of one.
  bool as_list = flag_arg(args, "multiple");
  // The sender goes to the shell, which delivers the pick through it. The receiver goes to the
  // spawned task. Returning later() leaves the answer to that task.
  auto [tx, rx] = rt::oneshot<Picked>();
  // `directory` picks a folder instead of a file. A missing or non-true flag counts as false.
  if (flag_arg(args, "directory")) s.env.host.shell->pick_folder(std::move(dialog), std::move(tx));
  else s.env.host.shell->pick_file(std::move(dialog), std::move(tx));
  rt::spawn(answer_when_picked(std::move(rx), responder, as_list));
  return later();
}

Outcome dialog_save(State& s, std::string_view op, const Json& args, const Answer& responder) {
  auto dialog = QB_TRY(dialog_arg(op, args, "Save"));
  if (s.env.host.shell == nullptr) return std::unexpected(std::string(kNoDialogs));
  auto [tx, rx] = rt::oneshot<Picked>();
  s.env.host.shell->pick_save_path(std::move(dialog), std::move(tx));
  // A save dialog always answers a single string or null, never a list.
  rt::spawn(answer_when_picked(std::move(rx), responder, false));
  return later();
}

}  // namespace qb::shell::core::builtin
