// The account half of the library: the service's list of recent documents.
#include <fmt/format.h>

#include "config.hpp"
#include "service/exchange.hpp"
#include "service/readers.hpp"
#include "service/service.hpp"

namespace qb::service {

rt::Task<std::expected<std::vector<nlohmann::ordered_json>, std::string>> recent_documents(AuthSession& session,
                                                                                          int limit) {
  net::Request request;
  request.method = "GET";
  // The limit goes into the query unchanged.
  request.url = fmt::format("{}/{}/document/recent?limit={}", config::BASE_URL(), config::LOCALE, limit);
  request.header("Accept", kJson);
  add_requested_with_header(request);
  add_site_headers(request);
  request.read_body = net::read_on_success;
  request.max_body = kMaxJsonBody;

  AnswerRules rules{.refusal = status_refusal("Could not load your files (HTTP {}).")};
  // A missing "documents" key yields an empty list, while null or a non-array is kDecodeError.
  auto answer = co_await exchange_json(session, std::move(request), std::move(rules), read_recent_documents_body);
  co_return std::move(QB_CO_TRY(answer).documents);
}

}  // namespace qb::service
