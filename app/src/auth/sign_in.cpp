// The three sign-in commands of the sign-in page and the follow-up of a successful sign-in.
#include <fmt/format.h>

#include "auth.hpp"
#include "auth/internal.hpp"
#include "config.hpp"
#include "cookie_bridge.hpp"
#include "routing.hpp"

namespace qb::auth {
namespace {

// What one command says about a refused exchange.
struct Texts {
  const char* invalid;      // a 422 answer without a message of its own
  const char* status_text;  // any other refusal; "{}" is the status
};

constexpr Texts kLoginTexts{"Invalid credentials.", "Sign-in failed (HTTP {})."};
constexpr Texts kSendCodeTexts{"Enter a valid email address.", "Could not send the code (HTTP {})."};
constexpr Texts kVerifyTexts{"That code is invalid or has expired.", "Sign-in failed (HTTP {})."};

// The exchange the three commands share: the token (primed once when missing), one POST with
// the header set and the JSON body, and the answer judged by its status. The answer with
// status 200, or the text of the failure.
rt::Task<std::expected<net::Response, std::string>> post_sign_in(AuthSession& session, const char* path,
                                                                  const Json& body, const Texts& texts) {
  auto token = co_await xsrf_token_primed(session);
  if (!token) co_return std::unexpected(std::string("Could not establish a secure session. Check your internet connection."));

  net::Request request;
  request.method = "POST";
  request.url = config::BASE_URL() + path;
  // The set is built whole, so a token that is no valid header value goes out empty rather
  // than failing the request.
  request.header("X-XSRF-TOKEN", net::is_valid_header_value(*token) ? *token : std::string());
  request.header("X-Requested-With", kRequestedWith);
  request.header("Accept", kJson);
  request.header("Origin", config::BASE_URL());
  request.header("Referer", config::site_home_url());
  request.header("Content-Type", kJson);
  request.body.push_back(body.dump(-1, ' ', false, Json::error_handler_t::replace));

  auto answer = co_await session.client->send(std::move(request));
  if (!answer) co_return std::unexpected(network_error(answer.error()));
  switch (answer->status) {
    case 200: co_return std::move(*answer);
    case 419: co_return std::unexpected(std::string("Session expired. Please try again."));
    case 422: co_return std::unexpected(validation_message(*answer).value_or(texts.invalid));
    case 429: co_return std::unexpected(std::string("Too many attempts. Please wait a moment and try again."));
    default: co_return std::unexpected(fmt::format(fmt::runtime(texts.status_text), answer->status));
  }
}

Json login_result(bool ok, std::optional<std::string> message, bool subscribed) {
  Json result = Json::object();
  result["ok"] = ok;
  result["message"] = message ? Json(*message) : Json(nullptr);
  result["isSubscribed"] = subscribed;
  return result;
}

// login and verify_magic_code after the exchange: sign in on 200, else a refusal as a value.
rt::Task<Json> finish_sign_in(App app, std::expected<net::Response, std::string> answer) {
  if (!answer) co_return login_result(false, answer.error(), false);
  bool subscribed = false;
  if (!answer->body_error)
    if (auto body = read_login_body(answer->body)) subscribed = body->is_subscribed;
  save_cookie_jar(*app.state->session);
  Json result = login_result(true, std::nullopt, subscribed);
  co_await after_sign_in(app);
  co_return result;
}

}  // namespace

rt::Task<void> after_sign_in(App app) {
  set_signed_in(*app.state, true);
  auto window = main_window(app);
  if (!window) co_return;
  co_await cookie_bridge::mirror_cookies_to_webview(window, app.state->session->cookie_jar);
  co_await route_after_sign_in(app, window);
}

rt::Task<std::expected<Json, std::string>> login(App app, std::string email, std::string password) {
  Json body = {{"email", std::move(email)}, {"password", std::move(password)}};
  auto answer = co_await post_sign_in(*app.state->session, "/login", body, kLoginTexts);
  co_return co_await finish_sign_in(app, std::move(answer));
}

rt::Task<std::expected<Json, std::string>> send_magic_code(App app, std::string email) {
  Json body = {{"email", std::move(email)}};
  auto answer = co_await post_sign_in(*app.state->session, "/login/send-code", body, kSendCodeTexts);
  if (!answer) co_return std::unexpected(answer.error());
  co_return Json(nullptr);
}

rt::Task<std::expected<Json, std::string>> verify_magic_code(App app, std::string email, std::string code) {
  Json body = {{"code", std::move(code)}, {"email", std::move(email)}};
  auto answer = co_await post_sign_in(*app.state->session, "/login/verify-code", body, kVerifyTexts);
  co_return co_await finish_sign_in(app, std::move(answer));
}

}  // namespace qb::auth
