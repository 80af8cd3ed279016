// The account half of the library: the service's list of recent documents.
#include <fmt/format.h>

#include "config.hpp"
#include "service/readers.hpp"
#include "service/service.hpp"

namespace qb::service {

rt::Task<std::expected<std::vector<nlohmann::ordered_json>, std::string>> recent_documents(AuthSession& session,
                                                                                          int limit) {
  net::Request request;
  request.method = "GET";
  request.url = fmt::format("{}/{}/document/recent?limit={}", config::BASE_URL(), config::LOCALE, limit);
  request.header("Accept", kJson);
  add_requested_with_header(request);
  add_site_headers(request);
  request.read_body = net::read_on_success;
  request.max_body = kMaxJsonBody;

  auto answer = co_await session.client->send(std::move(request));
  if (!answer) co_return std::unexpected(network_error(answer.error()));
  if (!is_success(answer->status)) co_return std::unexpected(fmt::format("Could not load your files (HTTP {}).", answer->status));
  if (answer->body_error) co_return std::unexpected(*answer->body_error);
  auto body = read_recent_documents_body(answer->body);
  if (!body) co_return std::unexpected(std::string(kDecodeError));
  co_return std::move(body->documents);
}

}  // namespace qb::service
