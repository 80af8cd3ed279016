/*
 * Implements HttpClient on libcurl. build() checks the library once per process and starts a
 * CurlLoop. CurlClient::send() runs each hop of a request as a Transfer that is submitted to that
 * loop and awaited through a oneshot channel. For every hop, make_hop() assembles the default,
 * caller and cookie headers, and limits() tells the transfer whether to read the body. send() then
 * stores the answer's Set-Cookie values before it decides whether to follow a redirect. The
 * request body is held once in a shared Body that every hop points at, and the TrustStore built at
 * construction goes to every transfer.
 */
#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "body_cursor.hpp"
#include "curl_loop.hpp"
#include "header_text.hpp"
#include "http.hpp"
#include "redirect.hpp"
#include "tls_trust.hpp"
#include "url.hpp"
#include "base/try.hpp"

// Debian's root bundle, embedded at build time (see CMakeLists.txt).
extern const unsigned char qb_ca_roots[];
extern const std::size_t qb_ca_roots_size;

namespace qb::net {
namespace {

using Outcome = std::expected<Response, std::string>;

// Names are compared case-insensitively, so a caller's "user-agent" suppresses the default
// User-Agent.
bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

bool is_web_scheme(const Url& u) { return u.scheme == "http" || u.scheme == "https"; }

// The address as it goes on the wire and into error texts: the fragment stays local.
std::string wire_url(Url u) {
  u.fragment.reset();
  return u.str();
}

// An address that fails to parse never counts as the same origin as anything.
bool same_origin(const std::string& a, const std::string& b) {
  auto ua = parse_url(a), ub = parse_url(b);
  return ua && ub && ua->scheme == ub->scheme && ua->host_key() == ub->host_key();
}

std::unexpected<std::string> failure(std::string_view what, const std::string& url) {
  return std::unexpected(std::string(what) + " for url (" + url + ")");
}

// Precondition: hop.overdue is set. The prefix depends on whether the answer's head had fully
// arrived when the limit ran out.
std::unexpected<std::string> overdue(const HopResult& hop, const std::string& url) {
  auto what = hop.head_complete ? "request or response body error" : "error sending request";
  return std::unexpected(failure(what, url).error() + ": " + *hop.overdue);
}

// Where an answer sends the request next, when it is a redirect that can be followed.
std::optional<std::string> redirect_target(const std::string& url, long status, const std::vector<Header>& headers) {
  if (!is_redirect_status(status)) return std::nullopt;
  auto location = find_header(headers, "Location");
  // A redirect status without a Location, or with one that cannot be resolved against `url`, is
  // not followed; the answer comes back as it is.
  return location ? resolve_location(url, *location) : std::nullopt;
}

std::string trusted_pem(const ClientConfig& config) {
  if (!config.ca_pem.empty()) return config.ca_pem;
  // The embedded roots are copied by their separate size symbol rather than scanned for a
  // terminator.
  return {reinterpret_cast<const char*>(qb_ca_roots), qb_ca_roots_size};
}

class CurlClient final : public HttpClient, public std::enable_shared_from_this<CurlClient> {
 public:
  CurlClient(ClientConfig config, std::unique_ptr<CurlLoop> loop)
      : config_(std::move(config)), trust_(trusted_pem(config_)), loop_(std::move(loop)) {}

  rt::Task<Outcome> send(Request request) override;

 private:
  Hop make_hop(const std::string& method, const std::string& url, const std::vector<Header>& headers,
               const std::shared_ptr<const Body>& body);
  ReadLimits limits(const std::string& url, const Request& request) const;
  rt::Task<std::expected<HopResult, std::string>> exchange(Hop hop, ReadLimits limits);

  ClientConfig config_;
  TrustStore trust_;
  std::unique_ptr<CurlLoop> loop_;  // last: stops before the store its transfers use goes away
};

Hop CurlClient::make_hop(const std::string& method, const std::string& url, const std::vector<Header>& headers,
                         const std::shared_ptr<const Body>& body) {
  // The Hop starts with no headers; the order of the steps below is the order on the wire.
  Hop hop{method, url, {}, body};
  // Default headers go first and only where the request does not set its own.
  if (!config_.user_agent.empty() && !has_header(headers, "User-Agent"))
    hop.headers.push_back({"User-Agent", config_.user_agent});
  if (!has_header(headers, "Accept")) hop.headers.push_back({"Accept", "*/*"});
  // The caller's headers follow the defaults, in the caller's order.
  hop.headers.insert(hop.headers.end(), headers.begin(), headers.end());
  // The provider is asked only when the caller sent no Cookie of its own. A provider value
  // containing control characters is dropped silently rather than failing the request.
  if (config_.cookies && !has_header(headers, "Cookie")) {
    std::string cookie = config_.cookies->cookie_header(url);
    if (!cookie.empty() && is_valid_header_value(cookie)) hop.headers.push_back({"Cookie", std::move(cookie)});
  }
  return hop;
}

// A redirect's body is never read: only its head decides where the request goes next.
ReadLimits CurlClient::limits(const std::string& url, const Request& request) const {
  // A null read_body acts as read_always.
  ReadBody read_body = request.read_body ? request.read_body : read_always;
  // url and read_body are captured by value because the lambda is stored in ReadLimits and used by
  // the transfer after this call returns.
  auto wants_body = [url, read_body](long status, const std::vector<Header>& headers) {
    return !redirect_target(url, status, headers) && read_body(status);
  };
  return {wants_body, request.max_body, config_.time_limits};
}

rt::Task<std::expected<HopResult, std::string>> CurlClient::exchange(Hop hop, ReadLimits limits) {
  auto [tx, rx] = rt::oneshot<HopResult>();
  // If Transfer::make fails, its error string becomes this coroutine's result, and send() reports
  // it as "error sending request".
  auto transfer = QB_CO_TRY(Transfer::make(std::move(hop), std::move(limits), trust_, std::move(tx)));
  loop_->submit(std::move(transfer));
  // Suspends until the loop thread delivers the hop's result.
  co_return co_await rx.recv();
}

rt::Task<Outcome> CurlClient::send(Request request) {
  // Holding this reference keeps config_, trust_ and loop_ alive across every suspension below.
  auto self = shared_from_this();  // the client outlives every request under way
  // These two failures carry no url in their text, since no usable address exists yet; later
  // builder errors include the wire url.
  if (request.build_error) co_return std::unexpected(std::string("builder error"));
  auto parsed = parse_url(request.url);
  if (!parsed) co_return std::unexpected(std::string("builder error"));
  std::string url = wire_url(*parsed);
  bool headers_ok = std::all_of(request.headers.begin(), request.headers.end(), [](const Header& h) {
    return is_header_name(h.name) && is_valid_header_value(h.value);
  });
  if (!is_web_scheme(*parsed) || !is_token(request.method) || !headers_ok) co_return failure("builder error", url);

  std::string method = request.method;
  std::vector<Header> headers = std::move(request.headers);
  auto body = std::make_shared<const Body>(std::move(request.body));
  // Counts the redirects already followed, checked against max_redirects before each new one.
  int followed = 0;
  for (;;) {
    // The limits are rebuilt for each hop, because redirect_target inside them resolves against
    // the current url.
    auto hop = co_await exchange(make_hop(method, url, headers, body), limits(url, request));
    // The checks run in this order: time limit first, then an unreadable body file, then a missing
    // head. A hop that ran out of time is therefore reported as overdue even if its body file also
    // failed.
    if (hop && hop->overdue) co_return overdue(*hop, url);
    // Whatever came back, the service did not get the body that was announced.
    if (hop && hop->body_source_error)
      co_return std::unexpected(failure("error sending request", url).error() + ": " + *hop->body_source_error);
    if (!hop || !hop->head_complete) co_return failure("error sending request", url);
    // Cookies are stored for every hop, redirects included, before the next hop is made, so
    // make_hop for the next address already sees them.
    if (config_.cookies) {
      std::vector<std::string> set_cookies;
      for (const auto& h : hop->headers) {
        if (iequals(h.name, "Set-Cookie")) set_cookies.push_back(h.value);
      }
      if (!set_cookies.empty()) config_.cookies->store_set_cookies(set_cookies, url);
    }
    if (auto target = redirect_target(url, hop->status, hop->headers)) {
      auto next = parse_url(*target);
      // A negative max_redirects counts as 0. With 10, the eleventh redirect fails; with 0, the
      // first does. A target that is not http or https also fails here.
      if (followed >= std::max(config_.max_redirects, 0) || !next || !is_web_scheme(*next))
        co_return failure("error following redirect", url);
      ++followed;
      std::string next_url = wire_url(*next);
      auto rule = method_after_redirect(hop->status, method);
      headers = headers_after_redirect(std::move(headers), rule.keep_body, same_origin(url, next_url));
      // A fresh empty Body replaces the pointer rather than emptying the shared one.
      if (!rule.keep_body) body = std::make_shared<const Body>();
      method = rule.method;
      url = next_url;
      continue;
    }
    Response response{hop->status, url, std::move(hop->headers), std::move(hop->body), std::nullopt};
    // Any curl error after a complete head keeps the status and headers but discards the partial
    // body and reports the error in body_error.
    if (hop->code != CURLE_OK) {
      response.body.clear();
      response.body_error = failure("request or response body error", url).error();
      response.body_too_large = hop->body_too_large;
      if (hop->body_too_large) *response.body_error += ": body longer than " + std::to_string(*request.max_body) + " bytes";
      if (hop->unasked_coding) *response.body_error += ": " + *hop->unasked_coding;
    }
    co_return response;
  }
}

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::build(ClientConfig config) {
  // The outcome of the single curl_global_init is kept, so after a failure every later build()
  // fails with the same text.
  static std::once_flag once;
  static CURLcode init = CURLE_FAILED_INIT;
  std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) return std::unexpected(std::string("libcurl could not be initialised: ") + curl_easy_strerror(init));
  if (!(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_SSL))
    return std::unexpected(std::string("libcurl was built without TLS support"));
  // An empty user agent passes this check, and make_hop then sends none.
  if (!is_valid_header_value(config.user_agent)) return std::unexpected(std::string("the user agent is no valid header value"));
  // The trust store is handed to curl as OpenSSL's own object.
  if (!std::string_view(curl_version_info(CURLVERSION_NOW)->ssl_version).starts_with("OpenSSL"))
    return std::unexpected(std::string("libcurl does not use OpenSSL for TLS"));
  // If the loop cannot start, QB_TRY returns its error as build()'s result.
  auto loop = QB_TRY(CurlLoop::start());
  return std::make_shared<CurlClient>(std::move(config), std::move(loop));
}

}  // namespace qb::net
