// The command table: every command a page may call, its argument keys and types, and
// whether it runs at once on the main thread or as a task of its own.
#include "auth.hpp"
#include "commands.hpp"
#include "dispatch.hpp"

namespace qb {
namespace {

using T = ArgType;

Command on_main(std::string_view name, std::vector<ArgSpec> args, std::function<CommandResult(const App&, const Args&)> body) {
  return Command{name, std::move(args), Runs::MainThread, std::move(body), {}};
}

Command as_task(std::string_view name, std::vector<ArgSpec> args, std::function<rt::Task<CommandResult>(App, Args)> body) {
  return Command{name, std::move(args), Runs::Task, {}, std::move(body)};
}

std::vector<Command> make_table() {
  std::vector<Command> t;
  t.push_back(as_task("login", {{"email", T::Text}, {"password", T::Text}},
                      [](App app, Args a) { return auth::login(std::move(app), a.text("email"), a.text("password")); }));
  t.push_back(as_task("send_magic_code", {{"email", T::Text}},
                      [](App app, Args a) { return auth::send_magic_code(std::move(app), a.text("email")); }));
  t.push_back(as_task("verify_magic_code", {{"email", T::Text}, {"code", T::Text}}, [](App app, Args a) {
    return auth::verify_magic_code(std::move(app), a.text("email"), a.text("code"));
  }));
  t.push_back(as_task("sign_out", {}, [](App app, Args) { return auth::sign_out(std::move(app)); }));
  t.push_back(on_main("go_home", {}, [](const App& app, const Args&) -> CommandResult { return commands::go_home(app); }));
  t.push_back(on_main("open_path", {{"path", T::Text}},
                      [](const App& app, const Args& a) { return commands::open_path(app, a.text("path")); }));
  t.push_back(on_main("open_external", {{"url", T::Text}},
                      [](const App& app, const Args& a) { return commands::open_external(app, a.text("url")); }));
  t.push_back(on_main("reveal_in_folder", {{"path", T::Text}},
                      [](const App& app, const Args& a) { return commands::reveal_in_folder(app, a.text("path")); }));
  t.push_back(on_main("platform_name", {}, [](const App&, const Args&) -> CommandResult { return commands::platform_name(); }));
  t.push_back(on_main("trigger_save_in_editor", {},
                      [](const App& app, const Args&) -> CommandResult { return commands::trigger_save_in_editor(app); }));
  return t;
}

}  // namespace

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = make_table();
  return table;
}

}  // namespace qb
