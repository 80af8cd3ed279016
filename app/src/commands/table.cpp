// The command table: every command a page may call, its typed arguments, and whether it runs
// at once on the main thread or as a task of its own.
#include "commands/binding.hpp"
#include "commands/shell_commands.hpp"
#include "documents/folders.hpp"
#include "documents/library.hpp"
#include "documents/opening.hpp"
#include "documents/saving.hpp"
#include "session/session.hpp"

namespace qb {
namespace {

using commands::as_task;
using commands::as_text_task;
using commands::Bytes;
using commands::on_main;
using commands::Text;

// Each entry's argument list is both the spec the page's object is checked against and, in the
// same order, the values the body receives: login gets email, then password. Bodies that return
// plain Json, or that take no App, are wrapped in lambdas that fit the CommandResult(const App&)
// form that on_main expects.
std::vector<Command> make_table() {
  // Dispatch takes the first entry whose name matches, so a second entry with the same name would
  // never run.
  return {
      as_task("login", session::login, Text{"email"}, Text{"password"}),
      as_task("send_magic_code", session::send_magic_code, Text{"email"}),
      as_task("verify_magic_code", session::verify_magic_code, Text{"email"}, Text{"code"}),
      as_task("sign_out", session::sign_out),
      as_text_task("load_library", documents::load_library),
      as_task("add_local_folder", documents::add_local_folder),
      on_main("remove_local_folder", documents::remove_local_folder, Text{"path"}),
      as_task("open_pdf_dialog", documents::open_pdf_dialog),
      as_task("upload_local_file", documents::upload_local_file, Text{"path"}),
      as_task("upload_pending_pdf", documents::upload_pending_pdf),
      as_task("open_cloud_document", documents::open_cloud_document, Text{"uuid"}),
      on_main("local_file_for_uuid", documents::local_file_for_uuid, Text{"uuid"}),
      as_task("mirror_save_to_disk", documents::mirror_save_to_disk, Text{"uuid"}),
      as_task("save_as_for_uuid", documents::save_as_for_uuid, Text{"uuid"}),
      as_task("save_downloaded_file", documents::save_downloaded_file, Text{"filename"}, Bytes{"bytes"}),
      on_main("go_home", [](const App& app) -> CommandResult { return commands::go_home(app); }),
      on_main("open_path", commands::open_path, Text{"path"}),
      on_main("open_external", commands::open_external, Text{"url"}),
      on_main("reveal_in_folder", commands::reveal_in_folder, Text{"path"}),
      on_main("platform_name", [](const App&) -> CommandResult { return commands::platform_name(); }),
      on_main("trigger_save_in_editor", [](const App& app) -> CommandResult { return commands::trigger_save_in_editor(app); }),
  };
}

}  // namespace

const std::vector<Command>& command_table() {
  // Built once, on the first call, with thread-safe static initialization. It lives to the end of
  // the program, which the posted main-thread bodies rely on, since they hold a reference to their
  // entry.
  static const std::vector<Command> table = make_table();
  return table;
}

}  // namespace qb
