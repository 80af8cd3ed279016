// The three sign-in commands of the sign-in page and the follow-up of a successful sign-in.
#include "base/try.hpp"
#include "session/routing.hpp"
#include "service/service.hpp"
#include "session/cookie_bridge.hpp"
#include "session/session.hpp"

namespace qb::session {
namespace {

// Builds the object the sign-in page receives: ok, message (null when absent) and isSubscribed.
Json login_result(bool ok, std::optional<std::string> message, bool subscribed) {
  Json result = Json::object();
  result["ok"] = ok;
  result["message"] = message ? Json(*message) : Json(nullptr);
  result["isSubscribed"] = subscribed;
  return result;
}

// login and verify_magic_code after the exchange: sign in on acceptance, else a refusal as a value.
rt::Task<Json> finish_sign_in(App app, std::expected<service::SignInAnswer, std::string> answer) {
  // A refused exchange still gives a successful command: the refusal text travels inside the value
  // with isSubscribed false, and nothing is saved or routed.
  if (!answer) co_return login_result(false, answer.error(), false);
  // The cookies are written to disk before the mirroring and routing run.
  save_cookie_jar(*app.state->session);
  // The result is built before after_sign_in is awaited, from the answer's subscription flag.
  Json result = login_result(true, std::nullopt, answer->is_subscribed);
  co_await after_sign_in(app);
  co_return result;
}

}  // namespace

// set_signed_in also raises the session change count, which makes a start-up check still running
// give up its routing.
rt::Task<void> after_sign_in(App app) {
  set_signed_in(*app.state, true);
  auto window = main_window(app);
  // Without a main window the user stays marked signed in, and only the mirroring and routing are
  // skipped.
  if (!window) co_return;
  // Mirroring is awaited first, so the pages that the routing opens already carry the session
  // cookies.
  co_await cookie_bridge::mirror_cookies_to_webview(window, app.state->session->cookie_jar);
  co_await route_after_sign_in(app, window);
}

rt::Task<std::expected<Json, std::string>> login(App app, std::string email, std::string password) {
  auto answer = co_await service::request_login(*app.state->session, std::move(email), std::move(password));
  co_return co_await finish_sign_in(app, std::move(answer));
}

rt::Task<std::expected<Json, std::string>> send_magic_code(App app, std::string email) {
  auto answer = co_await service::request_magic_code(*app.state->session, std::move(email));
  QB_CO_TRY(answer);
  // On success the page gets null: this step only sends a code, so nothing is saved and no sign-in
  // happens.
  co_return Json(nullptr);
}

rt::Task<std::expected<Json, std::string>> verify_magic_code(App app, std::string email, std::string code) {
  auto answer = co_await service::request_verify_code(*app.state->session, std::move(email), std::move(code));
  co_return co_await finish_sign_in(app, std::move(answer));
}

}  // namespace qb::session
