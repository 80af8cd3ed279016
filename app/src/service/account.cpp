// The account exchanges around the session: the start-up check, the sign-out and the
// one-time token for the browser.
#include <fmt/format.h>

#include "config.hpp"
#include "service/exchange.hpp"
#include "service/readers.hpp"
#include "service/service.hpp"

namespace qb::service {

// Only an answer of exactly 200 counts as accepted; a failed exchange and every other status,
// including other 2xx codes, both answer false. The body is never read.
rt::Task<bool> check_account(AuthSession& session) {
  net::Request request;
  request.method = "GET";
  request.url = fmt::format("{}/{}/account", config::BASE_URL(), config::LOCALE);
  request.header("Accept", kJson);
  add_requested_with_header(request);
  request.read_body = net::read_never;  // the status alone answers
  auto answer = co_await session.client->send(std::move(request));
  co_return answer && answer->status == 200;
}

rt::Task<void> request_sign_out(AuthSession& session) {
  // An absent token is sent as an empty header rather than primed first, as upload does; the
  // sign-out goes out either way.
  std::string token = xsrf_token(session).value_or("");
  net::Request request;
  request.method = "POST";
  request.url = config::BASE_URL() + "/logout";
  request.header("Accept", kJson);
  add_xsrf_header(request, token);
  add_requested_with_header(request);
  // Nothing is read or judged, because the caller gets no answer.
  request.read_body = net::read_never;
  (void)co_await session.client->send(std::move(request));
}

rt::Task<std::expected<std::string, std::string>> request_handoff_token(AuthSession& session) {
  std::string token = xsrf_token(session).value_or("");
  net::Request request;
  request.method = "POST";
  request.url = config::BASE_URL() + "/desktop-app/handoff";
  request.header("Accept", kJson);
  add_requested_with_header(request);
  add_xsrf_header(request, token);
  add_site_headers(request);
  // A body is read only for a 2xx answer, so a refusal's text carries just the status.
  request.read_body = net::read_on_success;
  request.max_body = kMaxJsonBody;

  AnswerRules rules{.refusal = status_refusal("Handoff refused: HTTP {}")};
  auto answer = co_await exchange_json(session, std::move(request), std::move(rules), read_handoff_body);
  auto body = QB_CO_TRY(answer);
  // A body that decodes but lacks accessToken, or has it null, passes the reader and fails here
  // with its own text.
  if (!body.access_token) co_return std::unexpected(std::string("Handoff response had no token."));
  co_return std::move(*body.access_token);
}

}  // namespace qb::service
