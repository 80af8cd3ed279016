#pragma once
// The HTTP client: HTTP/1.1 over libcurl's multi interface on one I/O thread, TLS verified
// against the root set carried in the binary, redirects followed by our own loop so every
// hop reads and fills the cookie provider. `co_await client.send(req)` never blocks a worker.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "body_chunk.hpp"
#include "runtime/task.hpp"
#include "transfer_pace.hpp"

namespace qb::net {

struct Header {
  std::string name;
  std::string value;
};

// A header value may hold no control character but a tab.
bool is_valid_header_value(std::string_view value);

// Which answers' bodies send() reads, by the final status. An answer whose body is not read
// comes back as soon as its head is in, with an empty body, and the body is not downloaded.
// The body of a redirect that is followed is never read.
using ReadBody = bool (*)(long status);
bool read_always(long status);
bool read_on_success(long status);  // 2xx
bool read_never(long status);

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;     // sent in this order
  // Sent as one body, in order; Content-Length is their sum. A file span is read as it goes
  // out: if it cannot be read whole, send() fails and no body of the wrong length is sent.
  std::vector<BodyChunk> body;
  // Set when building the request failed ("builder error"): send() fails without sending.
  std::optional<std::string> build_error;
  ReadBody read_body = read_always;
  // A longer answer body is a body error; nothing means no limit.
  std::optional<std::size_t> max_body;

  // Adds a header after those already there; an invalid value fails the builder.
  Request& header(std::string name, std::string value);
};

struct Response {
  long status = 0;
  std::string url;                 // the final address after redirects
  std::vector<Header> headers;     // of the final answer
  std::string body;                // empty when the request's read_body left it unread
  // Set when the answer's head arrived but reading its body failed, or its body came in a
  // coding that was not asked for (the client asks for none) and was refused unread.
  std::optional<std::string> body_error;
  // With body_error: the body was, or was announced as, longer than the request's max_body.
  bool body_too_large = false;

  std::optional<std::string> header(std::string_view name) const;  // first, case-insensitive
};

class CookieProvider {
 public:
  virtual ~CookieProvider() = default;
  // The Cookie header value for a request to `url`; empty for none.
  virtual std::string cookie_header(const std::string& url) = 0;
  // Stores the Set-Cookie values of an answer from `url`.
  virtual void store_set_cookies(const std::vector<std::string>& set_cookies, const std::string& url) = 0;
};

struct ClientConfig {
  std::shared_ptr<CookieProvider> cookies;   // may be null
  std::string user_agent;
  int max_redirects = 10;
  // PEM roots to trust; empty means the set carried in the binary. Never the system store.
  std::string ca_pem;
  // How long each phase of an exchange may take; the defaults are the shipped bounds.
  TimeLimits time_limits;
};

class HttpClient {
 public:
  static std::expected<std::shared_ptr<HttpClient>, std::string> build(ClientConfig config);
  virtual ~HttpClient() = default;

  // A failed exchange gives the client's description: "builder error", "error sending
  // request for url (…)", "error following redirect for url (…)", "request or response body
  // error for url (…)"; an exchange past one of its time limits adds why to the second (before
  // the answer's head was in) or the fourth, as in ": no answer within 300 s"; a body whose
  // file could not be read whole adds its reason to the second.
  virtual rt::Task<std::expected<Response, std::string>> send(Request request) = 0;
};

}  // namespace qb::net
