#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "config.hpp"
#include "context/app_context.hpp"
#include "commands/dispatch.hpp"
#include "descriptor_limit.hpp"
#include "setup.hpp"
#include "window/system_pdfs.hpp"
#include "base/log.hpp"
#include "net/cookie_jar.hpp"
#include "shell/gtk/gtk_shell.hpp"

// The process entry's assembly: the one place that joins the application to the GTK shell.
namespace qb {
namespace {

[[noreturn]] void fail_startup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

void* context_thread_main(void* out) {
  *static_cast<context::AppContext*>(out) = context::build_app_context(context::embedded_page_table());
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, joined at once.
context::AppContext build_context_on_thread() {
  context::AppContext context;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u * 1024 * 1024) != 0 ||
      pthread_create(&thread, &attr, context_thread_main, &context) != 0)
    fail_startup("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return context;
}

std::shared_ptr<AppState> build_state() {
  auto jar = std::make_shared<net::CookieJar>();
  auto client = net::HttpClient::build({jar, config::USER_AGENT, config::MAX_REDIRECTS, ""});
  if (!client) fail_startup("the HTTP client could not be built: " + client.error());
  auto session = std::make_shared<AuthSession>();
  session->client = *client;
  session->cookie_jar = jar;
  auto state = std::make_shared<AppState>();
  state->session = session;
  state->folder_store = std::make_shared<FolderStore>();
  return state;
}

}  // namespace

void run(int argc, char** argv) {
  log::install_from_env();
  // Before any thread or descriptor exists, as browsers do: a burst of work (web processes,
  // uploads, second launches) must not meet the usual soft limit.
  if (auto raised = raise_descriptor_limit(); !raised)
    log::get(targets::lib)->info("[app] the open-file limit could not be raised: {}", raised.error());
  auto state = build_state();
  static const context::AppContext context = build_context_on_thread();
  auto shell = shell::gtk::create_shell(context);
  App app{shell, state, std::vector<std::string>(argv, argv + argc)};

  shell::AppHooks hooks;
  hooks.commands = [app](shell::Call& call) { return dispatch_command(app, call); };
  hooks.setup = [app]() { return setup_app(app); };
  hooks.second_instance = [app](std::vector<std::string> args, std::string cwd) {
    handle_second_instance(app, args, cwd);
  };
  hooks.open_documents = [app](std::vector<std::string> uris) { handle_open_documents(app, uris); };
  int code = shell::gtk::run(shell, std::move(hooks), argc, argv);
  // No clean-up of our own: the state is not torn down in any order.
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace qb
