/*
 * Records every request on either origin and answers it with what a test set up. handle records a
 * request (from the raw head when the connection kept one), wakes waiters on `changed`, then
 * choose picks an answer: a redirect-chain hop, else a one-time answer, a lasting one, a handler,
 * and last the service's default. deliver then applies delays, holds, failures, redirects and CORS
 * before filling the httplib response. The tables share `mutex`, and `stopping` under that mutex
 * lets stop() cut every wait short. start binds both servers and runs each on its own thread; stop
 * ends and joins them.
 */
#include "standin.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "impl.hpp"

namespace qb::standin {
namespace {

// ASCII case-insensitive comparison for header names; the cast keeps tolower defined for bytes
// above 127.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// -1 marks a non-hex character, which makes percent_decode leave that escape as typed.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kHopPrefix = "/__hop/";

// Slot of an origin in the two-entry arrays: Site 0, Editor 1.
int index_of(Origin o) { return o == Origin::Site ? 0 : 1; }

}  // namespace

std::string_view origin_name(Origin origin) { return origin == Origin::Site ? "site" : "editor"; }

// ---- Recorded ----

std::optional<std::string> Recorded::header(std::string_view name) const {
  // The first match wins; header_count tells whether the name came more than once.
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

std::vector<std::string> Recorded::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.name);
  return names;
}

std::size_t Recorded::header_count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& h : headers) n += iequals(h.name, name) ? 1 : 0;
  return n;
}

// Reads only the first Cookie header, splits it on ';', drops leading spaces and compares names
// case-sensitively. Example: "a=1; b=2" gives "2" for "b"; a pair without '=' is skipped.
std::optional<std::string> Recorded::cookie(std::string_view name) const {
  auto value = header("Cookie");
  if (!value) return std::nullopt;
  std::string_view rest = *value;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view pair = rest.substr(0, semi);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// ---- Canned ----

Canned Canned::json(int status, std::string body) {
  Canned c;
  c.status = status;
  c.body = std::move(body);
  return c;
}

Canned Canned::html(int status, std::string body) {
  Canned c;
  c.status = status;
  c.content_type = "text/html; charset=utf-8";
  c.body = std::move(body);
  return c;
}

// An empty content type makes deliver set the body directly rather than through set_content.
Canned Canned::empty(int status) {
  Canned c;
  c.status = status;
  c.content_type.clear();
  return c;
}

Canned Canned::endless(std::string content_type) {
  Canned c;
  c.content_type = std::move(content_type);
  c.stream_forever = true;
  return c;
}

// A mebibyte of zero bytes compresses to very little, so each gzip step sent decodes to far more
// than it costs.
Canned Canned::gzip_bomb(std::string content_type) {
  Canned c = endless(std::move(content_type));
  c.gzip = true;
  c.body = std::string(1024 * 1024, '\0');
  return c;
}

// ---- text helpers ----

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two hex digits after '%': "%41" becomes "A", while "%4" at the end or "%zz" stay as
    // they are; '+' is kept.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Only letters, digits and "-._~" pass; everything else, '/' included, becomes uppercase %XX,
    // so "a b" gives "a%20b".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// ---- Impl ----

std::string StandIn::Impl::url(Origin origin) const {
  int port = ports[index_of(origin)];
  bool default_port = port == (options.tls ? 443 : 80);
  return std::string(options.tls ? "https" : "http") + "://" + hosts[index_of(origin)] +
         (default_port ? "" : ":" + std::to_string(port));
}

// Under the mutex so concurrent requests never share a number; the first id is the prefix followed
// by "1".
std::string StandIn::Impl::fresh_id(std::string_view prefix) {
  std::lock_guard lock(mutex);
  return std::string(prefix) + std::to_string(++next_id);
}

// One catch-all pattern per method sends every path to handle; the captured origin tells the two
// servers apart.
void StandIn::Impl::install_routes(Origin origin, httplib::Server& server) {
  auto h = [this, origin](const httplib::Request& req, httplib::Response& res) { handle(origin, req, res); };
  server.Get(".*", h);
  server.Post(".*", h);
  server.Put(".*", h);
  server.Patch(".*", h);
  server.Delete(".*", h);
  server.Options(".*", h);
}

Recorded StandIn::Impl::record(Origin origin, const httplib::Request& req) {
  Recorded r;
  r.origin = origin;
  // Steady-clock seconds: only differences between recorded times mean anything.
  r.at = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  detail::RawHead head;
  auto* conn = detail::current_connection();
  std::string target = req.target;
  // For a chunked body raw holds the chunk framing, so httplib's decoded body is used; without a
  // connection or a complete raw head, httplib's parsed request is the source.
  if (conn && detail::parse_head(conn->raw, head)) {
    r.method = head.method;
    target = head.target;
    r.headers = std::move(head.headers);
    bool chunked = r.header("Transfer-Encoding").value_or("").find("chunked") != std::string::npos;
    r.body = chunked ? req.body : conn->raw.substr(head.length);
  } else {
    r.method = req.method;
    r.body = req.body;
  }
  auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = target.substr(q + 1);
  return r;
}

void StandIn::Impl::handle(Origin origin, const httplib::Request& req, httplib::Response& res) {
  // Control requests are neither recorded nor answered through choose.
  if (origin == Origin::Site && options.control_api && req.target.starts_with("/__standin/")) {
    handle_control(req, res);
    return;
  }
  Recorded r = record(origin, req);
  {
    std::lock_guard lock(mutex);
    recorded.push_back(r);
  }
  // Wakes wait_for_requests after the lock is released.
  changed.notify_all();
  deliver(origin, r, choose(r), res);
}

Canned StandIn::Impl::choose(const Recorded& r) {
  std::unique_lock lock(mutex);
  if (r.path.starts_with(kHopPrefix)) {
    // "/__hop/{chain}/{k}": the k-th redirect answer of a chain has sent the client here.
    std::string rest = r.path.substr(kHopPrefix.size());
    auto slash = rest.find('/');
    auto it = chains.find(rest.substr(0, slash));
    if (it != chains.end() && slash != std::string::npos) {
      // Example: a chain of 3 hops leads /1 to /2 to /3, and /3 returns the final answer; an
      // unknown chain id falls through to normal routing.
      int k = std::atoi(rest.c_str() + slash + 1);
      if (k >= it->second.hops) return it->second.final_answer;
      Canned hop = Canned::empty(it->second.final_answer.redirect_status);
      hop.headers.push_back({"Location", url(r.origin) + std::string(kHopPrefix) + it->first + "/" + std::to_string(k + 1)});
      hop.set_cookies = it->second.final_answer.hop_set_cookies;
      return hop;
    }
  }
  RouteKey key{r.origin, r.method, r.path};
  // One-time answers come first, so a queue from respond_once shadows a lasting answer until it is
  // used up; an emptied queue falls through.
  if (auto it = once.find(key); it != once.end() && !it->second.empty()) {
    Canned c = std::move(it->second.front());
    it->second.pop_front();
    return c;
  }
  if (auto it = lasting.find(key); it != lasting.end()) return it->second;
  // The handler is copied and called without the lock, so one that locks the mutex itself or takes
  // long does not block other requests.
  if (auto it = handlers.find(key); it != handlers.end()) {
    Handler handler = it->second;
    lock.unlock();
    return handler(r);
  }
  lock.unlock();
  return default_answer(r);
}

// True when the time ran out without a stop; a negative wait ends only on stopping and so always
// returns false.
bool StandIn::Impl::wait_unless_stopping(int ms) {
  std::unique_lock lock(mutex);
  auto stop = [this] { return stopping; };
  if (ms < 0) {
    changed.wait(lock, stop);
    return false;
  }
  return !changed.wait_for(lock, std::chrono::milliseconds(ms), stop);
}

bool StandIn::Impl::wait_for_release() {
  std::unique_lock lock(mutex);
  // Release stays set once given; when both are set, stopping wins.
  changed.wait(lock, [this] { return stopping || released; });
  return !stopping;
}

void StandIn::Impl::deliver(Origin origin, const Recorded& r, Canned answer, httplib::Response& res) {
  // Delay, then hold, then hang, then drop: a wait cut short by stop shuts the connection so
  // nothing goes out, and trickle_head writes its own head and returns before the response is
  // filled.
  if (answer.delay_ms > 0 && !wait_unless_stopping(answer.delay_ms)) return detail::abort_connection();
  if (answer.hold && !wait_for_release()) return detail::abort_connection();
  if (answer.hang) {
    wait_unless_stopping(-1);
    return detail::abort_connection();
  }
  if (answer.drop) return detail::abort_connection();
  if (answer.trickle_head_ms > 0) return trickle_head(answer.trickle_head_ms);
  // The answer itself is stored with redirects set to 0, so the last hop returns it as a plain
  // answer. Example: redirects 2 sends a redirect to /__hop/c7/1, that hop redirects to /2, and /2
  // answers with the stored answer.
  if (answer.redirects > 0) {
    std::string id = fresh_id("c");
    Canned first = Canned::empty(answer.redirect_status);
    first.headers.push_back({"Location", url(origin) + std::string(kHopPrefix) + id + "/1"});
    first.set_cookies = answer.hop_set_cookies;
    {
      std::lock_guard lock(mutex);
      int hops = answer.redirects;
      answer.redirects = 0;
      chains[id] = Chain{std::move(answer), hops};
    }
    answer = std::move(first);
  }
  res.status = answer.status;
  bool has_cors = false;
  for (const auto& h : answer.headers) {
    res.set_header(h.name, h.value);
    has_cors = has_cors || iequals(h.name, "Access-Control-Allow-Origin");
  }
  // Each cookie goes out as its own Set-Cookie header.
  for (const auto& c : answer.set_cookies) res.set_header("Set-Cookie", c);
  if (answer.gzip) {
    res.set_header("Content-Encoding", "gzip");
    // A streamed body is compressed step by step in stream_forever, so only a finite body is
    // compressed whole here.
    if (!answer.stream_forever) answer.body = gzip_whole(answer.body);
  }
  // Pages of the other origin may fetch from here; answer as the service's CORS setup does.
  if (auto page_origin = r.header("Origin"); page_origin && !has_cors) {
    res.set_header("Access-Control-Allow-Origin", *page_origin);
    res.set_header("Access-Control-Allow-Credentials", "true");
  }
  if (answer.stream_forever) {
    stream_forever(answer, res);
  } else if (answer.cut_body) {
    // Announces the full length but sends only half and returns false: a 10-byte body announces
    // 10, sends 5, then the connection ends. The shared pointer keeps the body alive for the
    // provider.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    res.set_content_provider(body->size(), answer.content_type.empty() ? "application/octet-stream" : answer.content_type,
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write(body->data(), body->size() / 2);
                               return false;
                             });
  } else if (!answer.content_type.empty()) {
    res.set_content(answer.body, answer.content_type);
  } else {
    res.body = std::move(answer.body);
  }
}

// ---- StandIn ----

StandIn::StandIn(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = options; }

// Servers stop first because they hold the TLS context that is freed next.
StandIn::~StandIn() {
  stop();
  detail::free_tls(impl_->tls);
}

std::expected<void, std::string> StandIn::start() {
  auto& m = *impl_;
  if (m.is_running) return {};
  // The certificate is made once and kept across restarts, so cert_pem stays the same.
  if (m.options.tls && !m.tls.ctx) {
    auto tls = detail::make_self_signed();
    if (!tls) return std::unexpected(tls.error());
    m.tls = std::move(*tls);
  }
  {
    std::lock_guard lock(m.mutex);
    m.stopping = false;
  }
  if (m.options.own_addresses && m.options.tls) return std::unexpected("the tls stand-in listens on 127.0.0.1 only");
  const int wanted[2] = {m.options.site_port, m.options.editor_port};
  for (Origin origin : {Origin::Site, Origin::Editor}) {
    int i = index_of(origin);
    auto server = std::make_unique<detail::RecordingServer>(m.tls.ctx);
    m.install_routes(origin, *server);
    // A port from an earlier start is kept so URLs do not change on restart; otherwise 80 with own
    // addresses, else the option, where 0 means any free port.
    int port = m.ports[i] ? m.ports[i] : m.options.own_addresses ? 80 : wanted[i];
    if (m.options.own_addresses && !m.ports[i]) {
      // Passing hosts[0] keeps the editor's address apart from the site's, which was picked first.
      auto address = detail::free_loopback_address(port, m.hosts[0]);
      if (!address) {
        // stop() also tears down a server this loop already started.
        stop();
        return std::unexpected(address.error());
      }
      m.hosts[i] = *address;
    }
    const std::string& host = m.hosts[i];
    if (port != 0) {
      if (!server->bind_to_port(host, port)) {
        stop();
        return std::unexpected("cannot listen on " + host + ":" + std::to_string(port));
      }
    } else {
      port = server->bind_to_any_port(host);
      if (port <= 0) {
        stop();
        return std::unexpected("cannot listen on " + host);
      }
    }
    m.ports[i] = port;
    // The thread gets a raw pointer; servers[i] owns the server until stop resets it after the
    // join.
    auto* raw = server.get();
    m.servers[i] = std::move(server);
    m.threads[i] = std::thread([raw] { raw->listen_after_bind(); });
    // stop() only reaches a server whose loop has begun.
    for (int waited = 0; !raw->is_running() && waited < 5000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m.is_running = true;
  return {};
}

// stopping is set and broadcast first, so handlers waiting in delays, holds, hangs or streams
// return and each server thread can be joined. Slots never started are skipped.
void StandIn::stop() {
  auto& m = *impl_;
  {
    std::lock_guard lock(m.mutex);
    m.stopping = true;
  }
  m.changed.notify_all();
  for (int i = 0; i < 2; ++i) {
    if (!m.servers[i]) continue;
    m.servers[i]->stop();
    if (m.threads[i].joinable()) m.threads[i].join();
    m.servers[i].reset();
  }
  m.is_running = false;
}

bool StandIn::running() const { return impl_->is_running; }
std::string StandIn::site_url() const { return impl_->url(Origin::Site); }
std::string StandIn::editor_url() const { return impl_->url(Origin::Editor); }
std::string StandIn::url(Origin origin) const { return impl_->url(origin); }
std::string StandIn::cert_pem() const { return impl_->tls.cert_pem; }

void StandIn::respond(std::string method, std::string path, Canned answer) {
  respond(Origin::Site, std::move(method), std::move(path), std::move(answer));
}

void StandIn::respond(Origin origin, std::string method, std::string path, Canned answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->lasting[RouteKey{origin, std::move(method), std::move(path)}] = std::move(answer);
}

void StandIn::respond_once(std::string method, std::string path, Canned answer) {
  respond_once(Origin::Site, std::move(method), std::move(path), std::move(answer));
}

void StandIn::respond_once(Origin origin, std::string method, std::string path, Canned answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->once[RouteKey{origin, std::move(method), std::move(path)}].push_back(std::move(answer));
}

void StandIn::on(Origin origin, std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[RouteKey{origin, std::move(method), std::move(path)}] = std::move(handler);
}

void StandIn::set_editor_page(std::string html) {
  std::lock_guard lock(impl_->mutex);
  impl_->editor_page = std::move(html);
}

void StandIn::set_check_xsrf(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->check_xsrf = on;
}

std::string StandIn::signed_in_session() {
  std::string id = random_token(20);
  std::lock_guard lock(impl_->mutex);
  impl_->sessions[id].signed_in = true;
  return id;
}

bool StandIn::session_signed_in(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->sessions.find(id);
  return it != impl_->sessions.end() && it->second.signed_in;
}

std::vector<Recorded> StandIn::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<Recorded> StandIn::requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Recorded> out;
  for (const auto& r : impl_->recorded)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

std::size_t StandIn::count(std::string_view method, std::string_view path) const {
  return requests(method, path).size();
}

// False when limit_ms passes before n requests are recorded; the count covers all of them since
// the last clear or reset.
bool StandIn::wait_for_requests(std::size_t n, int limit_ms) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(limit_ms),
                                 [&] { return impl_->recorded.size() >= n; });
}

// Forgets only recordings; reset also drops every answer, handler, chain, session and document,
// but keeps servers, ports and TLS.
void StandIn::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

void StandIn::reset() {
  auto& m = *impl_;
  std::lock_guard lock(m.mutex);
  m.lasting.clear();
  m.once.clear();
  m.handlers.clear();
  m.chains.clear();
  m.recorded.clear();
  m.sessions.clear();
  m.documents.clear();
  m.editor_page.clear();
  m.check_xsrf = true;
}

// The function-local static is initialised once even with many threads; a failed start aborts the
// process, and the two variables export the URLs for code in this process that reads them.
StandIn& process_standin() {
  static StandIn* instance = [] {
    auto* s = new StandIn();  // lives to the end of the process, never torn down
    if (auto started = s->start(); !started) {
      std::fprintf(stderr, "stand-in service: %s\n", started.error().c_str());
      std::abort();
    }
    ::setenv("QUILLBOX_BASE_URL", s->site_url().c_str(), 1);
    ::setenv("QUILLBOX_EDITOR_URL", s->editor_url().c_str(), 1);
    return s;
  }();
  return *instance;
}

}  // namespace qb::standin
