// The account exchanges around the session: the start-up check, the sign-out and the
// one-time token for the browser.
#include <fmt/format.h>

#include "config.hpp"
#include "service/readers.hpp"
#include "service/service.hpp"

namespace qb::service {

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
  std::string token = xsrf_token(session).value_or("");
  net::Request request;
  request.method = "POST";
  request.url = config::BASE_URL() + "/logout";
  request.header("Accept", kJson);
  add_xsrf_header(request, token);
  add_requested_with_header(request);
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
  request.read_body = net::read_on_success;
  request.max_body = kMaxJsonBody;

  auto answer = co_await session.client->send(std::move(request));
  if (!answer) co_return std::unexpected(network_error(answer.error()));
  if (!is_success(answer->status)) co_return std::unexpected(fmt::format("Handoff refused: HTTP {}", answer->status));
  if (answer->body_error) co_return std::unexpected(*answer->body_error);
  auto body = read_handoff_body(answer->body);
  if (!body) co_return std::unexpected(std::string(kDecodeError));
  if (!body->access_token) co_return std::unexpected(std::string("Handoff response had no token."));
  co_return std::move(*body->access_token);
}

}  // namespace qb::service
