// The conventions every request to the service follows: the cross-site token read back from
// the service's own cookie, the page load that makes the service issue it, the fixed headers.
#include "base/text.hpp"
#include "config.hpp"
#include "service/service.hpp"

namespace qb::service {

std::string network_error(const std::string& description) { return "Network error: " + description; }

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string decode_xsrf_value(std::string_view value) {
  return text::to_valid_utf8(text::percent_decode_bytes(value));
}

std::optional<std::string> xsrf_token(AuthSession& session) {
  const auto& base = config::base_url();
  if (!base) return std::nullopt;
  return session.cookie_jar->with([&](net::CookieStore& store) -> std::optional<std::string> {
    for (const auto* cookie : store.matches(*base))
      if (cookie->raw.name == kXsrfCookie) return decode_xsrf_value(cookie->raw.value);
    return std::nullopt;
  });
}

rt::Task<void> prime_session(AuthSession& session) {
  net::Request request;
  request.method = "GET";
  request.url = config::site_home_url();
  request.header("Accept", "text/html");
  request.read_body = net::read_never;
  // Only the cookies the answer sets matter; the answer itself and any failure are dropped.
  (void)co_await session.client->send(std::move(request));
}

rt::Task<std::optional<std::string>> xsrf_token_primed(AuthSession& session) {
  if (auto token = xsrf_token(session)) co_return token;
  co_await prime_session(session);
  co_return xsrf_token(session);
}

net::Request& add_xsrf_header(net::Request& request, const std::string& token) {
  return request.header("X-XSRF-TOKEN", token);
}

net::Request& add_requested_with_header(net::Request& request) {
  return request.header("X-Requested-With", kRequestedWith);
}

net::Request& add_site_headers(net::Request& request) {
  request.header("Origin", config::BASE_URL());
  return request.header("Referer", config::site_home_url());
}

}  // namespace qb::service
