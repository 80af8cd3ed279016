#include "curl_transfer.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <numeric>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "content_coding.hpp"
#include "header_text.hpp"
#include "base/try.hpp"

namespace qb::net {
namespace {

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

// The body length the head announces, when it announces one that parses.
std::optional<std::size_t> content_length(const std::vector<Header>& headers) {
  for (const auto& h : headers) {
    if (!iequals(h.name, "Content-Length")) continue;
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), n);
    if (ec == std::errc() && end == h.value.data() + h.value.size()) return n;
    return std::nullopt;
  }
  return std::nullopt;
}

// An answer that has no body to download: curl ends it cleanly and keeps the connection.
bool has_no_body(const std::string& method, long status, const std::vector<Header>& headers) {
  return method == "HEAD" || status == 204 || status == 304 || content_length(headers) == std::size_t{0};
}

curl_off_t body_size(const Hop& hop) {
  if (!hop.body) return 0;
  return std::accumulate(hop.body->begin(), hop.body->end(), curl_off_t{0},
                         [](curl_off_t n, const BodyChunk& c) { return n + static_cast<curl_off_t>(c.size()); });
}

// The body goes out through the read callback with a length known up front, so curl sends
// Content-Length and never needs the chunks joined.
bool sends_body(const Hop& hop) {
  return (hop.body && body_size(hop) > 0) || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
}

}  // namespace

Transfer::Transfer(Hop hop, ReadLimits limits, rt::OneShotSender<HopResult> done)
    : hop_(std::move(hop)),
      limits_(std::move(limits)),
      done_(std::move(done)),
      pace_(limits_.time),
      body_size_(body_size(hop_)),
      body_(hop_.body) {}

Transfer::~Transfer() {
  if (easy_) curl_easy_cleanup(easy_);
  if (slist_) curl_slist_free_all(slist_);
}

std::expected<std::unique_ptr<Transfer>, std::string> Transfer::make(Hop hop, ReadLimits limits, TrustStore& trust,
                                                                     rt::OneShotSender<HopResult> done) {
  std::unique_ptr<Transfer> t(new Transfer(std::move(hop), std::move(limits), std::move(done)));
  t->easy_ = curl_easy_init();
  if (!t->easy_) return std::unexpected("curl could not create a transfer");
  QB_TRY(t->configure(trust));
  return t;
}

std::expected<void, std::string> Transfer::configure(TrustStore& trust) {
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are our own loop's business, so each hop reads and fills the cookie store.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // No time-out of curl's: each phase of the exchange has a bound of its own, which the I/O
  // thread watches (see TransferPace). curl has no "never" for the connect phase (0 means
  // its 300 s default), so the largest value it accepts stands in.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Transfer::on_socket);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
  if (auto trusted = trust.apply(e); !trusted) return trusted;

  curl_easy_setopt(e, CURLOPT_URL, hop_.url.c_str());
  set_method_and_body();
  slist_ = header_list();
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, slist_);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  return {};
}

void Transfer::set_method_and_body() {
  CURL* e = easy_;
  if (hop_.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    return;
  }
  if (!sends_body(hop_)) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (hop_.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop_.method.c_str());
    return;
  }
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, body_size_);
  // A bigger send buffer only where it pays: each transfer allocates its own.
  if (body_size_ > 1024 * 1024) curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::on_read);
  curl_easy_setopt(e, CURLOPT_READDATA, this);
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Transfer::on_seek);
  curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
  if (hop_.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop_.method.c_str());
}

curl_slist* Transfer::header_list() {
  const bool with_body = hop_.method != "HEAD" && sends_body(hop_);
  std::vector<std::string> lines;
  for (const auto& h : hop_.headers) {
    std::string value = h.value;
    // The length on the wire is the body's own, whatever the caller wrote.
    if (with_body && iequals(h.name, "Content-Length")) value = std::to_string(body_size_);
    // "Name:" would tell curl to drop the header; "Name;" sends it with an empty value.
    lines.push_back(value.empty() ? h.name + ";" : h.name + ": " + value);
  }
  // curl would add these on its own: a form Content-Type on every POST and, for large
  // bodies, "Expect: 100-continue", which stalls against servers that ignore it.
  if (with_body && !has_header(hop_.headers, "Content-Type")) lines.push_back("Content-Type:");
  if (!has_header(hop_.headers, "Expect")) lines.push_back("Expect:");
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) break;
    list = next;
  }
  return list;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  t->pace_.head_line();
  bool go_on = t->header_line(std::string_view(data, size * n));
  t->paced();
  return go_on ? size * n : 0;
}

bool Transfer::header_line(std::string_view line) {
  if (delivered_ || result_.head_complete) return true;  // trailers of a chunked body
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new header block: an interim 1xx answer's headers are not the answer's.
    result_.headers.clear();
    auto sp = line.find(' ');
    block_status_ = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return true;
  }
  if (line.empty()) {
    pace_.head_end(block_status_ < 200);
    return block_status_ < 200 || head_done();
  }
  if ((line.front() == ' ' || line.front() == '\t') && !result_.headers.empty()) {
    // An obsolete folded line continues the previous header.
    result_.headers.back().value += " " + std::string(trim_ows(line));
    return true;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  result_.headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
  return true;
}

bool Transfer::head_done() {
  result_.head_complete = true;
  result_.status = block_status_;
  if (limits_.wants_body && !limits_.wants_body(block_status_, result_.headers)) {
    bool empty = has_no_body(hop_.method, block_status_, result_.headers);
    deliver();
    // Ending the transfer drops the connection, and with it whatever of the body is under way.
    return empty;
  }
  // Refused before a byte of the body is taken: not even an empty one is handed on.
  if (!has_no_body(hop_.method, block_status_, result_.headers)) {
    if (auto why = unasked_coding(result_.headers)) {
      result_.unasked_coding = std::move(why);
      return false;
    }
  }
  auto announced = content_length(result_.headers);
  if (limits_.max_body && announced && *announced > *limits_.max_body) {
    result_.body_too_large = true;
    return false;
  }
  return true;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t n, void* self) {
  return static_cast<Transfer*>(self)->take_body(std::string_view(data, size * n)) ? size * n : 0;
}

bool Transfer::take_body(std::string_view data) {
  if (delivered_) return false;
  if (limits_.max_body && data.size() > *limits_.max_body - result_.body.size()) {
    result_.body_too_large = true;
    std::string().swap(result_.body);
    return false;
  }
  result_.body.append(data);
  return true;
}

// Called by curl as the transfer goes on, moving or not: the bytes moved feed the pace.
int Transfer::on_progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(self);
  t->pace_.moved(static_cast<std::size_t>(dlnow + ulnow), t->body_size_ > 0 && ulnow >= t->body_size_);
  t->paced();
  return 0;
}

// Called once the connection is there (new or reused), just before the request goes out.
int Transfer::on_prereq(void* self, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(self);
  t->pace_.connected(t->body_size_ > 0);
  t->paced();
  return CURL_PREREQFUNC_OK;
}

void Transfer::paced() {
  if (earliest_) *earliest_ = std::min(*earliest_, pace_.deadline());
}

// curl counts a byte as sent once the kernel took it, and the kernel takes megabytes at once.
// Keeping little unsent data in the socket makes curl's count follow the wire, so a slow
// upload keeps counting as moving.
int Transfer::on_socket(void*, curl_socket_t socket, curlsocktype purpose) {
  int unsent = 128 * 1024;
  if (purpose == CURLSOCKTYPE_IPCXN) ::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
  return CURL_SOCKOPT_OK;
}

std::size_t Transfer::on_read(char* out, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  auto got = t->body_.read(out, size * n);
  if (got) return *got;
  t->result_.body_source_error = got.error();
  return CURL_READFUNC_ABORT;
}

// curl rewinds the body when it must send it again (a reused connection that was closed).
int Transfer::on_seek(void* self, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(self);
  if (origin != SEEK_SET || offset < 0 || !t->hop_.body) return CURL_SEEKFUNC_CANTSEEK;
  return t->body_.seek(static_cast<std::size_t>(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

void Transfer::finish(CURLcode code) {
  release_body();
  if (delivered_) return;
  result_.code = code;
  result_.detail = error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  result_.status = status ? status : block_status_;
  deliver();
}

void Transfer::give_up(std::string why) {
  release_body();
  if (delivered_) return;
  result_.code = CURLE_OPERATION_TIMEDOUT;
  result_.detail = why;
  result_.overdue = std::move(why);
  deliver();
}

// A body read from a file closes it with the request, not later with this object, which a
// worker frees after the result went out.
void Transfer::release_body() {
  body_ = BodyCursor();
  hop_.body.reset();
}

void Transfer::deliver() {
  delivered_ = true;
  done_.send(std::move(result_));
}

}  // namespace qb::net
