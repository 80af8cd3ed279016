// The shared tail of the service's requests, in the one order they all judge an answer.
#include "service/exchange.hpp"

#include <fmt/format.h>

namespace qb::service {

// fmt::runtime is needed because the pattern is chosen at run time, not checked at compile time.
Refusal status_refusal(std::string pattern) {
  return [pattern = std::move(pattern)](const net::Response& answer) {
    return fmt::format(fmt::runtime(pattern), answer.status);
  };
}

rt::Task<std::expected<net::Response, std::string>> exchange(AuthSession& session, net::Request request,
                                                             AnswerRules rules) {
  // The checks run in a fixed order, and the first one that fails gives the text.
  auto answer = co_await session.client->send(std::move(request));
  if (!answer) co_return std::unexpected(network_error(answer.error()));
  if (!rules.accepts(answer->status)) co_return std::unexpected(rules.refusal(*answer));
  // Without a too_large text, an over-long body is judged by the body_error check below.
  if (answer->body_too_large && rules.too_large) co_return std::unexpected(std::move(*rules.too_large));
  // With body_error_fails false, an accepted answer comes back with its body_error set, and the
  // caller weighs it.
  if (answer->body_error && rules.body_error_fails) co_return std::unexpected(std::move(*answer->body_error));
  co_return std::move(*answer);
}

}  // namespace qb::service
