#pragma once
// The stand-in service: a local copy of the service for tests and for trying the app out.
// Two listeners, the site origin and the editor origin: on 127.0.0.1 and different ports (so
// their host keys differ while cookies, which ignore ports, reach both), or each on port 80
// of a loopback address of its own. Every request is
// recorded as it arrived, headers in their order; each answer comes from what a test set up
// for that method and path, else from a default that behaves like the service.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::standin {

enum class Origin { Site, Editor };
std::string_view origin_name(Origin origin);  // "site", "editor"

inline constexpr const char* kXsrfCookie = "XSRF-TOKEN";
inline constexpr const char* kSessionCookie = "quillbox_session";

struct Header {
  std::string name;
  std::string value;
};

// One request as it arrived.
struct Recorded {
  Origin origin = Origin::Site;
  std::string method;
  std::string path;                  // raw, as in the request line, without the query
  std::optional<std::string> query;  // raw, without "?"; absent when the target had no "?"
  std::vector<Header> headers;       // as received, in order, names as sent
  std::string body;                  // the body as sent (de-chunked)
  double at = 0;                     // when it was read, in seconds of CLOCK_MONOTONIC

  std::optional<std::string> header(std::string_view name) const;  // first, case-insensitive
  std::vector<std::string> header_names() const;                   // in order
  std::size_t header_count(std::string_view name) const;           // case-insensitive
  // A cookie of the Cookie header, by exact name.
  std::optional<std::string> cookie(std::string_view name) const;
};

// An answer set up by a test.
struct Canned {
  int status = 200;
  std::vector<Header> headers;               // besides Content-Type and Set-Cookie
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::string> set_cookies;      // one Set-Cookie header each, in order
  int delay_ms = 0;                          // waits this long before answering
  bool hang = false;                         // never answers; stop() releases it
  bool hold = false;                         // answers once the test releases held answers
  bool drop = false;                         // closes the connection without answering
  bool cut_body = false;                     // announces the whole body, sends half, closes
  // Sends `body` (a filler when empty) again and again, chunked, until the client goes away or
  // stop(); with `announced_length`, under that Content-Length instead, up to it.
  bool stream_forever = false;
  std::optional<std::size_t> announced_length;
  // Sends the body gzip-encoded under "Content-Encoding: gzip", as a proxy may unasked; with
  // stream_forever, one endless gzip stream of it (a bomb: a megabyte of zeros costs a kilobyte).
  bool gzip = false;
  // Sends the status line, then one header line every this many milliseconds, never ending
  // the head, until the client goes away or stop().
  int trickle_head_ms = 0;
  // Redirect answers sent before this one, each to a fresh address of the same origin.
  int redirects = 0;
  int redirect_status = 302;
  std::vector<std::string> hop_set_cookies;  // Set-Cookie of every redirect answer

  static Canned json(int status, std::string body);
  static Canned html(int status, std::string body);
  static Canned empty(int status);  // no body, no Content-Type
  static Canned endless(std::string content_type = "application/pdf");  // 200, stream_forever
  // 200, gzip, stream_forever of zeros: decoded, it never ends.
  static Canned gzip_bomb(std::string content_type = "application/pdf");
};

// Computes an answer from the request; wins over the defaults, loses to respond().
using Handler = std::function<Canned(const Recorded&)>;

struct Options {
  bool tls = false;      // https with a self-signed certificate made at start
  int site_port = 0;     // 0: any free port
  int editor_port = 0;
  // Each origin on port 80 of a free loopback address of its own, its address written
  // without a port, as the service's are (needs root). Not with tls.
  bool own_addresses = false;
  bool control_api = false;  // the /__standin/ routes on the site listener
};

class StandIn {
 public:
  explicit StandIn(Options options = {});
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Starts both listeners; after a stop(), starts again on the same ports.
  std::expected<void, std::string> start();
  // Closes both listeners: requests already waiting (delay, hang) end without an answer.
  void stop();
  bool running() const;

  // "http://127.0.0.1:PORT" (https with tls), or "http://127.A.B.C" with own_addresses; no "/".
  std::string site_url() const;
  std::string editor_url() const;
  std::string url(Origin origin) const;
  // The self-signed certificate (PEM) of the tls variant; empty otherwise.
  std::string cert_pem() const;

  // Every request of this method to this path (exact, without query) gets `answer` until
  // reset(). respond_once() answers the next such request only, before respond().
  void respond(std::string method, std::string path, Canned answer);
  void respond(Origin origin, std::string method, std::string path, Canned answer);
  void respond_once(std::string method, std::string path, Canned answer);
  void respond_once(Origin origin, std::string method, std::string path, Canned answer);
  void on(Origin origin, std::string method, std::string path, Handler handler);

  // The HTML of every editor page /en/{uuid}.
  void set_editor_page(std::string html);
  // Whether the site refuses a state-changing POST whose X-XSRF-TOKEN is not the decoded
  // value of its XSRF-TOKEN cookie (419, as the service does). On by default.
  void set_check_xsrf(bool on);

  // A session id that the account request accepts, for a test that plants cookies.
  std::string signed_in_session();
  bool session_signed_in(const std::string& id) const;

  std::vector<Recorded> requests() const;
  std::vector<Recorded> requests(std::string_view method, std::string_view path) const;
  std::size_t count(std::string_view method, std::string_view path) const;
  // Waits (up to `limit_ms`) until at least `n` requests were recorded.
  bool wait_for_requests(std::size_t n, int limit_ms = 5000) const;
  void clear();  // forgets the recorded requests
  void reset();  // back to the defaults: answers, requests, sessions, documents, editor page

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The one stand-in of a test process, started on first use, with QUILLBOX_BASE_URL and
// QUILLBOX_EDITOR_URL set to its origins. Call it before anything reads the origins.
StandIn& process_standin();

// Percent-decoding as a web framework's cookie reader does it ("+" stays "+").
std::string percent_decode(std::string_view text);
std::string percent_encode(std::string_view text);  // all but unreserved characters

}  // namespace qb::standin
