// What the stand-in answers when no test said otherwise: a small service that keeps guest
// and signed-in sessions, issues the cross-site token cookie, stores uploads and serves them.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <regex>

#include "impl.hpp"

namespace qb::standin {
namespace {

using Json = nlohmann::json;

// One engine per thread, seeded from random_device, so handler threads never share its state.
std::mt19937_64& rng() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

// Standard base64 in whole 3-byte groups, then a padded tail.
std::string base64(const std::string& bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(table[(v >> s) & 63]);
  }
  // A tail of one byte gives two characters and "==", of two bytes three and "="; the 40 bytes of
  // a token are 13 groups plus one byte, 56 characters ending in "==".
  if (i < bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
    out.push_back(table[(v >> 18) & 63]);
    out.push_back(table[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// n bytes, each the low 8 bits of one draw from this thread's engine.
std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng()() & 0xFF);
  return out;
}

// The token as a web framework makes it: base64 with padding, so that its cookie value
// carries "%3D" (and often "%2B", "%2F") once URL-encoded.
std::string xsrf_token_value() { return base64(random_bytes(40)); }

// Seconds; both the expires date and Max-Age come from it, so they agree.
constexpr int kCookieLifetime = 7200;

// "; expires=...; Max-Age=..." as a web framework writes both.
std::string lifetime() {
  // gmtime_r gives UTC to match the "GMT" written; tm_wday counts from Sunday and tm_mon from
  // January, as the two tables do.
  std::time_t at = std::time(nullptr) + kCookieLifetime;
  std::tm tm{};
  ::gmtime_r(&at, &tm);
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char date[64];
  std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string("; expires=") + date + "; Max-Age=" + std::to_string(kCookieLifetime);
}

std::string session_cookie(const std::string& id) {
  return std::string(kSessionCookie) + "=" + id + lifetime() + "; Path=/; HttpOnly; SameSite=Lax";
}

// The token cookie carries the percent-encoded token and, unlike the session cookie, no HttpOnly.
std::string xsrf_cookie() {
  return std::string(kXsrfCookie) + "=" + percent_encode(xsrf_token_value()) + lifetime() + "; Path=/; SameSite=Lax";
}

Canned message(int status, std::string_view text) { return Canned::json(status, Json{{"message", text}}.dump()); }

constexpr const char* kMinimalPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

// Used with regex_match, so each must match the whole path; a save needs a two-letter lowercase
// prefix and 36 hex digits or dashes, and an editor page is /en/ plus one segment.
const std::regex kDownloadPath(R"(/api/document/([^/]+)/download)");
const std::regex kSavePath(R"(/(?:[a-z]{2})/document/([0-9a-fA-F-]{36}))");
const std::regex kCopyPath(R"(/api/document/([^/]+)/copy)");
const std::regex kHtmlSavePath(R"(/api/document/[0-9a-fA-F-]{36}/html(?:/[a-z]+)?)");
const std::regex kEditorPage(R"(/en/[^/]+)");

// "attachment" with the name twice: plain ASCII for old readers, and UTF-8 (RFC 6266).
std::string attachment(const std::string& name) {
  // Bytes under 0x20 or from 0x7F up, quotes and backslashes become '_': "Résumé.pdf" gives
  // "R__sum__.pdf", each é being two UTF-8 bytes, while filename* keeps the full name.
  std::string plain;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    plain.push_back(u < 0x20 || u >= 0x7F || c == '"' || c == '\\' ? '_' : c);
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + percent_encode(name);
}

// One file part of a multipart form: its file name and content; false when there is none.
bool read_file_part(const Recorded& r, std::string& name, std::string& content) {
  auto type = r.header("Content-Type").value_or("");
  auto at = type.find("boundary=");
  if (at == std::string::npos) return false;
  std::string boundary = type.substr(at + 9);
  // A quoted boundary loses its quotes; the boundary runs to the end of the header value.
  if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  std::string delimiter = "--" + boundary;
  // Only the first part is read: if it has no filename, the form counts as having no file.
  auto start = r.body.find(delimiter);
  if (start == std::string::npos) return false;
  auto head_end = r.body.find("\r\n\r\n", start);
  if (head_end == std::string::npos) return false;
  std::string head = r.body.substr(start, head_end - start);
  auto fn = head.find("filename=\"");
  if (fn == std::string::npos) return false;
  name.clear();
  // A backslash escapes the next character, so \" stays in the name instead of ending it.
  for (size_t i = fn + 10; i < head.size() && head[i] != '"'; ++i) {
    if (head[i] == '\\' && i + 1 < head.size()) ++i;
    name.push_back(head[i]);
  }
  // The content stops where CRLF and the next delimiter begin, so that CRLF is not part of it.
  auto end = r.body.find("\r\n" + delimiter, head_end + 4);
  if (end == std::string::npos) return false;
  content = r.body.substr(head_end + 4, end - head_end - 4);
  return true;
}

}  // namespace

// Two lowercase hex digits per random byte, so the result is twice as long as bytes.
std::string random_token(std::size_t bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (char c : random_bytes(bytes)) {
    out.push_back(hex[(static_cast<unsigned char>(c) >> 4)]);
    out.push_back(hex[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

// 32 hex digits in the 8-4-4-4-12 layout, the version digit set to 4 and the variant digit one of
// 8, 9, a, b, as in a random (version 4) UUID.
std::string random_uuid() {
  std::string h = random_token(16);
  h[12] = '4';
  h[16] = "89ab"[rng()() & 3];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Preflights get 204 with the requested headers echoed, or "*"; then come the document routes for
// either origin, then the editor's, and on the site every method but POST goes to site_get.
Canned StandIn::Impl::default_answer(const Recorded& r) {
  if (r.method == "OPTIONS") {
    Canned c = Canned::empty(204);
    c.headers = {{"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
                 {"Access-Control-Allow-Headers", r.header("Access-Control-Request-Headers").value_or("*")}};
    return c;
  }
  if (auto c = document_answer(r)) return *c;
  if (r.origin == Origin::Editor) return editor_answer(r);
  return r.method == "POST" ? site_post(r) : site_get(r);
}

// The document routes, which both origins serve: download, the editor's two saves, and a
// copy under a new name.
std::optional<Canned> StandIn::Impl::document_answer(const Recorded& r) {
  std::smatch m;
  // An unknown uuid still downloads the minimal PDF, without Content-Disposition; a stored one
  // gives its bytes and name.
  if (r.method == "GET" && std::regex_match(r.path, m, kDownloadPath)) {
    std::lock_guard lock(mutex);
    Canned c;
    c.content_type = "application/pdf";
    c.body = kMinimalPdf;
    for (const auto& d : documents) {
      if (d.uuid != m[1].str()) continue;
      c.body = d.bytes;
      c.headers = {{"Content-Disposition", attachment(d.name)}};
    }
    return c;
  }
  // The save answers ok whether or not the uuid is stored; only a stored document is marked.
  if (r.method == "PUT" && std::regex_match(r.path, m, kSavePath)) {
    mark_saved(m[1].str());
    return Canned::json(200, R"({"ok":true})");
  }
  if (r.method == "POST" && std::regex_match(r.path, kHtmlSavePath)) return Canned::json(200, R"({"ok":true})");
  if (r.method == "POST" && std::regex_match(r.path, m, kCopyPath)) return copy(m[1].str(), r.body);
  return std::nullopt;
}

// A stored document's saves leave a mark in its bytes, so that the file written back from it
// shows that it came from the service. A PDF reader ignores a comment after the end.
void StandIn::Impl::mark_saved(const std::string& uuid) {
  // Each save appends one numbered comment line, so two saves add "save 1" and then "save 2".
  std::lock_guard lock(mutex);
  for (auto& d : documents) {
    if (d.uuid == uuid) d.bytes += "% saved in the stand-in editor (save " + std::to_string(++d.saves) + ")\n";
  }
}

Canned StandIn::Impl::copy(const std::string& uuid, const std::string& body) {
  // Parsing without exceptions turns a malformed body into a non-object, which fails the check
  // below with 422 just like a missing or empty name.
  auto request = Json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("name") || !request["name"].is_string() ||
      request["name"].get<std::string>().empty())
    return message(422, "The name field is required.");
  std::lock_guard lock(mutex);
  auto source = std::find_if(documents.begin(), documents.end(), [&](const Document& d) { return d.uuid == uuid; });
  if (source == documents.end()) return message(404, "Not found.");
  // The copy gets a new uuid and creation number and the source's bytes as they are now, save
  // marks included.
  Document d{random_uuid(), request["name"].get<std::string>(), source->bytes, ++next_id};
  documents.push_back(d);
  return Canned::json(200, Json{{"uuid", d.uuid}}.dump());
}

Canned StandIn::Impl::editor_answer(const Recorded& r) {
  if (r.method == "GET" && std::regex_match(r.path, kEditorPage)) {
    std::lock_guard lock(mutex);
    // A page set through /__standin/editor-page wins over the plain one.
    if (!editor_page.empty()) return Canned::html(200, editor_page);
    // The path is /en/<uuid>, so the uuid starts after four characters; an unknown one gets the
    // name document.pdf.
    std::string uuid = r.path.substr(4);
    std::string name = "document.pdf";
    for (const auto& d : documents)
      if (d.uuid == uuid) name = d.name;
    return Canned::html(200, plain_editor_page(uuid, name));
  }
  // Pages report what they saw by fetching /report?...; the request is the report.
  if (r.path == "/report") return Canned::empty(204);
  return Canned::html(404, "<!doctype html><title>Not found</title>");
}

Canned StandIn::Impl::site_get(const Recorded& r) {
  auto session_id = r.cookie(kSessionCookie);
  std::lock_guard lock(mutex);
  // No session cookie, or an unknown id, leaves session at end().
  auto session = session_id ? sessions.find(*session_id) : sessions.end();
  if (r.path == "/en") {
    // The home page issues the token cookie and keeps (or starts) a session.
    std::string id = session != sessions.end() ? session->first : random_token(20);
    sessions.try_emplace(id);
    Canned c = Canned::html(200, "<!doctype html><html><head><title>Quillbox</title></head><body>Quillbox</body></html>");
    c.set_cookies = {xsrf_cookie(), session_cookie(id)};
    return c;
  }
  if (r.path == "/en/account") {
    if (session == sessions.end() || !session->second.signed_in) return message(401, "Unauthenticated.");
    return Canned::json(200, R"({"email":"user@example.com","name":"Test User"})");
  }
  if (r.path == "/en/document/recent") {
    Json list = Json::array();
    // Newest first; the short name drops everything from the last dot, and created_at is a fixed
    // value.
    for (auto it = documents.rbegin(); it != documents.rend(); ++it) {
      auto dot = it->name.rfind('.');
      list.push_back({{"uuid", it->uuid}, {"name_with_extension", it->name},
                      {"name", dot == std::string::npos ? it->name : it->name.substr(0, dot)},
                      {"size", it->bytes.size()}, {"created_at", "2024-05-01T10:00:00.000000Z"}});
    }
    return Canned::json(200, Json{{"documents", list}}.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return message(404, "Not found.");
}

Canned StandIn::Impl::site_post(const Recorded& r) {
  static const char* routes[] = {"/login", "/login/send-code", "/login/verify-code", "/logout",
                                 "/desktop-app/handoff", "/en/document/upload"};
  // Paths outside this list answer 404 before any token check.
  if (std::find(std::begin(routes), std::end(routes), r.path) == std::end(routes)) return message(404, "Not found.");
  auto token = r.header("X-XSRF-TOKEN");
  auto cookie = r.cookie(kXsrfCookie);
  {
    std::lock_guard lock(mutex);
    // The header token must equal the percent-decoded cookie; a missing or empty token or a
    // missing cookie fails too, unless the check was turned off through /__standin/check-xsrf.
    if (check_xsrf && (!token || token->empty() || !cookie || *token != percent_decode(*cookie)))
      return message(419, "CSRF token mismatch.");
  }
  // Upload, send-code and handoff need no session.
  if (r.path == "/en/document/upload") return upload(r);
  if (r.path == "/login/send-code") return message(200, "Code sent.");
  if (r.path == "/desktop-app/handoff") return Canned::json(200, Json{{"accessToken", random_token(16)}}.dump());

  auto session_id = r.cookie(kSessionCookie);
  // A second lock: the first ended after the check, and upload takes its own.
  std::lock_guard lock(mutex);
  auto session = session_id ? sessions.find(*session_id) : sessions.end();
  if (r.path == "/logout") {
    // Logout answers 204 even without a session.
    if (session != sessions.end()) session->second.signed_in = false;
    return Canned::empty(204);
  }
  // A sign-in starts a new session, as the service does against session fixation.
  if (session != sessions.end()) sessions.erase(session);
  std::string id = random_token(20);
  sessions[id].signed_in = true;
  Canned c = Canned::json(200, R"({"isSubscribed":false})");
  c.set_cookies = {xsrf_cookie(), session_cookie(id)};
  return c;
}

Canned StandIn::Impl::upload(const Recorded& r) {
  std::string name, content;
  if (!read_file_part(r, name, content))
    return Canned::json(422, R"({"message":"The file field is required.","errors":{"file":["The file field is required."]}})");
  // created stays 0 until the lock is held and the next number is taken.
  Document d{random_uuid(), name, std::move(content), 0};
  std::lock_guard lock(mutex);
  d.created = ++next_id;
  documents.push_back(d);
  return Canned::json(200, Json{{"uuid", d.uuid}}.dump());
}

}  // namespace qb::standin
