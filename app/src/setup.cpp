#include "setup.hpp"

#include <memory>
#include <sys/stat.h>

#include "base/files.hpp"
#include "config.hpp"
#include "documents/folders.hpp"
#include "base/log.hpp"
#include "window/menu.hpp"
#include "window/navigation.hpp"
#include "pages.hpp"
#include "navigate.hpp"
#include "runtime/runtime.hpp"
#include "session/session.hpp"
#include "window/startup_script.hpp"
#include "window/system_pdfs.hpp"

namespace qb {

void create_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);
}

shell::WindowSettings main_window_settings(const App& app) {
  shell::WindowSettings s;
  s.label = "main";
  s.url = app_page_url(pages::kLoading);
  s.title = "Quillbox";
  s.width = 1280;
  s.height = 860;
  s.min_width = 900;
  s.min_height = 600;
  s.resizable = true;
  s.visible = true;
  // The loading page's own colour, so that the window's first frame already looks like it; the
  // shell lays the pages after it on white.
  s.background = {0xf5, 0xf6, 0xfb, 255};
  s.user_agent = config::USER_AGENT;
  s.init_script = build_startup_script();
  // The loading page only shows its spinner (and answers the menus): it needs no GL.
  s.first_page_without_compositor = true;
  s.navigation_handler = [app](const std::string& uri) {
    auto url = net::parse_url(uri);
    if (!url) {
      log::get(targets::lib)->warn("[nav] BLOCK {}", uri);
      return false;
    }
    return check_navigation(app, *url);
  };
  s.navigation_rule = navigation_rule();
  return s;
}

std::expected<void, std::string> setup_app(const App& app) {
  if (auto dir = app.shell->app_data_dir()) {
    std::filesystem::path data_dir(*dir);
    create_data_dir(data_dir);
    // A save killed half-way leaves its temporary file; nothing else will ever remove it.
    files::remove_stale_temps(data_dir);
    auto jar_file = data_dir / "cookies.json";
    session::load_cookie_jar(*app.state->session, jar_file);
    app.state->session->jar_path.with([&](auto& p) { p = jar_file; });
    documents::load_folders(*app.state->folder_store, data_dir);
  } else {
    log::get(targets::lib)->warn("[auth] no app_data_dir; cookies will not persist");
  }
  if (auto pdf = find_pdf_arg(app.args)) set_pending_pdf(*app.state, *pdf);
  if (auto r = app.shell->set_menu(build_menu(), about_info(), [app](const std::string& id) { handle_menu_event(app, id); });
      !r)
    return r;
  // Building the window reads both origins first, here on the main thread; the check,
  // which reads them too, starts only once there is a window to route.
  if (auto r = app.shell->create_window(main_window_settings(app)); !r) return r;
  rt::spawn(session::startup_session_check(app));
  return {};
}

}  // namespace qb
