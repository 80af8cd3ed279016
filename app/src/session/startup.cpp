// The start-up check of the saved session, and the sign-out.
#include "navigate.hpp"
#include "pages.hpp"
#include "session/routing.hpp"
#include "service/service.hpp"
#include "session/cookie_bridge.hpp"
#include "session/session.hpp"

namespace qb::session {

rt::Task<void> startup_session_check(App app) {
  auto& state = *app.state;
  auto seen = session_changes(state);
  bool signed_in = co_await service::check_account(*state.session);
  // A sign-in (or sign-out) that finished while the check ran has routed the window itself.
  if (!apply_session_check(state, signed_in, seen)) co_return;

  auto window = main_window(app);
  if (!window) co_return;
  if (signed_in) {
    co_await cookie_bridge::mirror_cookies_to_webview(window, state.session->cookie_jar);
    co_await route_after_sign_in(app, window);
  } else {
    open_app_page(*window, pages::kLogin);
  }
}

rt::Task<std::expected<Json, std::string>> sign_out(App app) {
  auto& state = *app.state;
  auto& session = *state.session;
  // The local sign-out happens whatever the service says, or whether it answers at all.
  co_await service::request_sign_out(session);

  session.cookie_jar->with([](net::CookieStore& store) { store.clear(); });
  save_cookie_jar(session);
  reset_session_state(state);
  if (auto window = main_window(app)) open_app_page(*window, pages::kLogin);
  co_return Json(nullptr);
}

}  // namespace qb::session
