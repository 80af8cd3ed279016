#pragma once
// One exchange with the service and the tail every request shares: the send, then a failed
// exchange, a refused status, a body that could not be read and, for JSON, a body that does
// not decode, each as the text of the failure. What differs between requests is said by the
// request itself (which bodies are read, the bound) and by its AnswerRules.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/try.hpp"
#include "net/http.hpp"
#include "runtime/task.hpp"
#include "service/service.hpp"
#include "state.hpp"

namespace qb::service {

// The text of a refused answer. The body is there when the request's read_body read it.
using Refusal = std::function<std::string(const net::Response& answer)>;

// A refusal "{}"-formatted with the status, as in "Download failed: HTTP {}".
Refusal status_refusal(std::string pattern);

struct AnswerRules {
  // The statuses that answer the request; any other is refused.
  bool (*accepts)(long status) = is_success;
  Refusal refusal;  // required
  // The text of an accepted body past the request's max_body; none keeps the body error's.
  std::optional<std::string> too_large;
  // Whether an accepted answer whose body failed is a failure; when not, its body_error is
  // left for the caller to judge.
  bool body_error_fails = true;
};

// The accepted answer, or the text of the first failure in the order above.
rt::Task<std::expected<net::Response, std::string>> exchange(AuthSession& session, net::Request request,
                                                             AnswerRules rules);

// exchange, then the body read by `read`; a body it cannot read is kDecodeError.
template <class Body>
rt::Task<std::expected<Body, std::string>> exchange_json(AuthSession& session, net::Request request,
                                                         AnswerRules rules,
                                                         std::optional<Body> (*read)(std::string_view)) {
  auto answer = co_await exchange(session, std::move(request), std::move(rules));
  auto body = read(QB_CO_TRY(answer).body);
  if (!body) co_return std::unexpected(std::string(kDecodeError));
  co_return std::move(*body);
}

}  // namespace qb::service
