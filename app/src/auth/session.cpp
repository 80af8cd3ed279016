// The start-up check of the saved session, and the sign-out.
#include <fmt/format.h>

#include "auth.hpp"
#include "auth/internal.hpp"
#include "config.hpp"
#include "cookie_bridge.hpp"
#include "routing.hpp"

namespace qb::auth {

// The signed-in flag is set from the answer before the window is looked for, so it holds even when
// there is no window to route. Only a 200 counts as signed in; a request that fails to send counts
// as signed out.
rt::Task<void> startup_session_check(App app) {
  auto& state = *app.state;
  net::Request request;
  request.method = "GET";
  request.url = fmt::format("{}/{}/account", config::BASE_URL(), config::LOCALE);
  request.header("Accept", kJson);
  add_requested_with_header(request);
  auto answer = co_await state.session->client->send(std::move(request));
  bool signed_in = answer && answer->status == 200;
  set_signed_in(state, signed_in);

  auto window = main_window(app);
  if (!window) co_return;
  if (signed_in) {
    // The cookies are copied into the web view, and that copy is awaited before routing begins.
    co_await cookie_bridge::mirror_cookies_to_webview(window, state.session->cookie_jar);
    co_await route_after_sign_in(app, window);
  } else {
    open_app_page(*window, "login.html");
  }
}

rt::Task<std::expected<Json, std::string>> sign_out(App app) {
  auto& state = *app.state;
  auto& session = *state.session;
  // With no token, an empty one is passed on and the request still goes out.
  std::string token = xsrf_token(session).value_or("");
  net::Request request;
  request.method = "POST";
  request.url = config::BASE_URL() + "/logout";
  request.header("Accept", kJson);
  add_xsrf_header(request, token);
  add_requested_with_header(request);
  // The local sign-out happens whatever the service says, or whether it answers at all.
  (void)co_await session.client->send(std::move(request));

  // The jar is cleared before it is saved, so save_cookie_jar writes the emptied jar.
  session.cookie_jar->with([](net::CookieStore& store) { store.clear(); });
  save_cookie_jar(session);
  reset_session_state(state);
  if (auto window = main_window(app)) open_app_page(*window, "login.html");
  // Always a null success: the sign-out never reports an error to the page.
  co_return Json(nullptr);
}

}  // namespace qb::auth
