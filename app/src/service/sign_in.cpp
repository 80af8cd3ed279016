// The three sign-in exchanges: the token (primed once when missing), one POST with the header
// set and the JSON body, and the answer judged by its status.
#include <fmt/format.h>

#include "config.hpp"
#include "service/exchange.hpp"
#include "service/readers.hpp"
#include "service/service.hpp"

namespace qb::service {
namespace {

using Json = nlohmann::ordered_json;

// What one exchange says about a refusal.
struct Texts {
  const char* invalid;      // a 422 answer without a message of its own
  const char* status_text;  // any other refusal; "{}" is the status
};

constexpr Texts kLoginTexts{"Invalid credentials.", "Sign-in failed (HTTP {})."};
constexpr Texts kSendCodeTexts{"Enter a valid email address.", "Could not send the code (HTTP {})."};
constexpr Texts kVerifyTexts{"That code is invalid or has expired.", "Sign-in failed (HTTP {})."};

// The bodies the exchanges read: an acceptance's, and a refusal's that may name the field.
bool reads_body(long status) { return status == 200 || status == 422; }

// Only a 200 signs in; every other status has a text of its own.
bool is_accepted(long status) { return status == 200; }

std::string refusal_text(const net::Response& answer, const Texts& texts) {
  switch (answer.status) {
    case 419: return "Session expired. Please try again.";
    case 422: return validation_message(answer).value_or(texts.invalid);
    case 429: return "Too many attempts. Please wait a moment and try again.";
    default: return fmt::format(fmt::runtime(texts.status_text), answer.status);
  }
}

// The answer with status 200, or the text of the failure. The body of an acceptance may have
// failed: read_sign_in judges it.
rt::Task<std::expected<net::Response, std::string>> post_sign_in(AuthSession& session, const char* path,
                                                                  const Json& body, const Texts& texts) {
  auto token = co_await xsrf_token_primed(session);
  if (!token) co_return std::unexpected(std::string("Could not establish a secure session. Check your internet connection."));

  net::Request request;
  request.method = "POST";
  request.url = config::BASE_URL() + path;
  // The set is built whole, so a token that is no valid header value goes out empty rather
  // than failing the request.
  add_xsrf_header(request, net::is_valid_header_value(*token) ? *token : std::string());
  add_requested_with_header(request);
  request.header("Accept", kJson);
  add_site_headers(request);
  request.header("Content-Type", kJson);
  request.body.push_back(body.dump(-1, ' ', false, Json::error_handler_t::replace));
  request.read_body = reads_body;
  request.max_body = kMaxJsonBody;

  AnswerRules rules{.accepts = is_accepted,
                    .refusal = [texts](const net::Response& answer) { return refusal_text(answer, texts); },
                    .body_error_fails = false};
  co_return co_await exchange(session, std::move(request), std::move(rules));
}

// An accepted sign-in; an unreadable body counts as no subscription.
SignInAnswer read_sign_in(const net::Response& answer) {
  SignInAnswer out;
  if (!answer.body_error)
    if (auto body = read_login_body(answer.body)) out.is_subscribed = body->is_subscribed;
  return out;
}

}  // namespace

rt::Task<std::expected<SignInAnswer, std::string>> request_login(AuthSession& session, std::string email,
                                                                 std::string password) {
  Json body = {{"email", std::move(email)}, {"password", std::move(password)}};
  auto answer = co_await post_sign_in(session, "/login", body, kLoginTexts);
  co_return read_sign_in(QB_CO_TRY(answer));
}

rt::Task<std::expected<void, std::string>> request_magic_code(AuthSession& session, std::string email) {
  Json body = {{"email", std::move(email)}};
  auto answer = co_await post_sign_in(session, "/login/send-code", body, kSendCodeTexts);
  QB_CO_TRY(answer);
  co_return std::expected<void, std::string>{};
}

rt::Task<std::expected<SignInAnswer, std::string>> request_verify_code(AuthSession& session, std::string email,
                                                                       std::string code) {
  Json body = {{"code", std::move(code)}, {"email", std::move(email)}};
  auto answer = co_await post_sign_in(session, "/login/verify-code", body, kVerifyTexts);
  co_return read_sign_in(QB_CO_TRY(answer));
}

}  // namespace qb::service
