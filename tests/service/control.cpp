// The control routes under /__standin/ on the site listener, through which a test in
// another process (the end-to-end tests) sets answers and reads what was received.
#include <nlohmann/json.hpp>

#include "impl.hpp"

namespace qb::standin {
namespace {

using Json = nlohmann::json;

// Standard base64 with '=' padding, built bit by bit: each byte adds 8 bits to v and every full 6
// bits emit one character; v may wrap, which is harmless because only the low pending bits are
// read.
std::string b64(const std::string& bytes) {
  static constexpr char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    v = (v << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(t[(v >> bits) & 63]);
    }
  }
  // The 2 or 4 bits left over are shifted up to a full 6-bit group; one input byte thus gives two
  // characters, and padding brings the output to four.
  if (bits > 0) out.push_back(t[(v << (6 - bits)) & 63]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

// Inverse of b64: any character outside the base64 alphabet, '=' included, is skipped, a byte is
// emitted whenever 8 bits have built up, and fewer than 8 bits left at the end are dropped.
std::string unb64(const std::string& text) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : text) {
    int d = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+' ? 62 : c == '/' ? 63 : -1;
    if (d < 0) continue;
    v = (v << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((v >> bits) & 0xFF));
    }
  }
  return out;
}

// An object gives headers in nlohmann's key order with unique names; an array of [name, value]
// pairs keeps order and duplicates; any other JSON gives none. A non-string value throws, which
// handle_control answers with 400.
std::vector<Header> headers_from(const Json& j) {
  std::vector<Header> out;
  if (j.is_object())
    for (auto& [k, v] : j.items()) out.push_back({k, v.get<std::string>()});
  else if (j.is_array())
    for (const auto& pair : j) out.push_back({pair.at(0).get<std::string>(), pair.at(1).get<std::string>()});
  return out;
}

// Each absent field keeps its default. The body sources apply in turn, so "body_base64" beats
// "body", which beats "json"; the key "endless" sets stream_forever.
Canned canned_from(const Json& j) {
  Canned c;
  c.status = j.value("status", 200);
  if (j.contains("headers")) c.headers = headers_from(j["headers"]);
  c.content_type = j.value("content_type", c.content_type);
  if (j.contains("json")) c.body = j["json"].dump();
  if (j.contains("body")) c.body = j["body"].get<std::string>();
  if (j.contains("body_base64")) c.body = unb64(j["body_base64"].get<std::string>());
  if (j.contains("set_cookies")) c.set_cookies = j["set_cookies"].get<std::vector<std::string>>();
  c.delay_ms = j.value("delay_ms", 0);
  c.hang = j.value("hang", false);
  c.hold = j.value("hold", false);
  c.drop = j.value("drop", false);
  c.cut_body = j.value("cut_body", false);
  c.stream_forever = j.value("endless", false);
  c.gzip = j.value("gzip", false);
  c.trickle_head_ms = j.value("trickle_head_ms", 0);
  if (j.contains("announced_length")) c.announced_length = j["announced_length"].get<std::size_t>();
  c.redirects = j.value("redirects", 0);
  c.redirect_status = j.value("redirect_status", 302);
  if (j.contains("hop_set_cookies")) c.hop_set_cookies = j["hop_set_cookies"].get<std::vector<std::string>>();
  return c;
}

// The body goes out both as text, where invalid UTF-8 is replaced on dump, and as base64, which
// keeps the exact bytes.
Json to_json(const Recorded& r) {
  Json headers = Json::array();
  for (const auto& h : r.headers) headers.push_back({h.name, h.value});
  return {{"origin", origin_name(r.origin)},
          {"method", r.method},
          {"path", r.path},
          {"query", r.query ? Json(*r.query) : Json(nullptr)},
          {"headers", headers},
          {"body", r.body},
          {"body_base64", b64(r.body)},
          {"at", r.at}};
}

void answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

}  // namespace

// Returns true when a control route was served, false for an unknown route or method (404) and for
// a malformed request (400); parse and at() errors land in the catch below.
bool StandIn::Impl::handle_control(const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  try {
    if (req.method == "GET" && path == "/__standin/requests") {
      Json list = Json::array();
      std::lock_guard lock(mutex);
      for (const auto& r : recorded) list.push_back(to_json(r));
      answer(res, 200, list);
      return true;
    }
    if (req.method != "POST") {
      answer(res, 404, {{"error", "unknown control route"}});
      return false;
    }
    if (path == "/__standin/respond") {
      Json j = Json::parse(req.body);
      // Any origin other than "editor", or none, means the site.
      Origin origin = j.value("origin", std::string("site")) == "editor" ? Origin::Editor : Origin::Site;
      RouteKey key{origin, j.at("method").get<std::string>(), j.at("path").get<std::string>()};
      Canned c = canned_from(j);
      std::lock_guard lock(mutex);
      // A "once" answer joins a queue for its route; otherwise the route's lasting answer is
      // replaced.
      if (j.value("once", false))
        once[key].push_back(std::move(c));
      else
        lasting[key] = std::move(c);
    } else if (path == "/__standin/reset") {
      std::lock_guard lock(mutex);
      lasting.clear();
      once.clear();
      handlers.clear();
      chains.clear();
      recorded.clear();
      sessions.clear();
      documents.clear();
      editor_page.clear();
      // Reset also turns the token check back on and clears the release flag.
      check_xsrf = true;
      released = false;
    } else if (path == "/__standin/release") {
      std::lock_guard lock(mutex);
      released = true;
      changed.notify_all();
    } else if (path == "/__standin/clear") {
      std::lock_guard lock(mutex);
      recorded.clear();
    } else if (path == "/__standin/editor-page") {
      std::lock_guard lock(mutex);
      editor_page = req.body;
    } else if (path == "/__standin/document") {
      // A document of the account, as if uploaded earlier: {"name", "body"} -> {"uuid"}.
      Json j = Json::parse(req.body);
      // The uuid is drawn before the lock; the creation number is taken under it, so each document
      // gets the next one.
      Document d{random_uuid(), j.at("name").get<std::string>(), j.value("body", std::string("%PDF-1.4\n%%EOF\n")), 0};
      std::lock_guard lock(mutex);
      d.created = ++next_id;
      documents.push_back(d);
      answer(res, 200, {{"uuid", d.uuid}});
      return true;
    } else if (path == "/__standin/check-xsrf") {
      Json j = Json::parse(req.body);
      std::lock_guard lock(mutex);
      check_xsrf = j.at("on").get<bool>();
    } else if (path == "/__standin/session") {
      // 20 random bytes make a 40-digit hex id for a signed-in session, returned for use as the
      // session cookie.
      std::string id = random_token(20);
      {
        std::lock_guard lock(mutex);
        sessions[id].signed_in = true;
      }
      answer(res, 200, {{"name", kSessionCookie}, {"value", id}});
      return true;
    } else {
      answer(res, 404, {{"error", "unknown control route"}});
      return false;
    }
    answer(res, 200, {{"ok", true}});
    return true;
  } catch (const std::exception& e) {
    answer(res, 400, {{"error", e.what()}});
    return false;
  }
}

}  // namespace qb::standin
