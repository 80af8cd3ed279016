#include "curl_transfer.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>

#include "header_text.hpp"

namespace qb::net {
namespace {

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

curl_off_t body_size(const Hop& hop) {
  if (!hop.body) return 0;
  return std::accumulate(hop.body->begin(), hop.body->end(), curl_off_t{0},
                         [](curl_off_t n, const std::string& c) { return n + static_cast<curl_off_t>(c.size()); });
}

// The body goes out through the read callback with a length known up front, so curl sends
// Content-Length and never needs the chunks joined.
bool sends_body(const Hop& hop) {
  return (hop.body && body_size(hop) > 0) || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
}

}  // namespace

Transfer::Transfer(Hop hop, rt::OneShotSender<HopResult> done) : hop_(std::move(hop)), done_(std::move(done)) {}

Transfer::~Transfer() {
  if (easy_) curl_easy_cleanup(easy_);
  if (slist_) curl_slist_free_all(slist_);
}

std::expected<std::unique_ptr<Transfer>, std::string> Transfer::make(Hop hop, TlsRoots roots,
                                                                     rt::OneShotSender<HopResult> done) {
  std::unique_ptr<Transfer> t(new Transfer(std::move(hop), std::move(done)));
  t->easy_ = curl_easy_init();
  if (!t->easy_) return std::unexpected("curl could not create a transfer");
  if (auto ok = t->configure(roots); !ok) return std::unexpected(ok.error());
  return t;
}

std::expected<void, std::string> Transfer::configure(TlsRoots roots) {
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are our own loop's business, so each hop reads and fills the cookie store.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // No time-out: a request lasts as long as its connection. curl has no "never" for the
  // connect phase (0 means its 300 s default), so the largest value it accepts stands in.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  // Trust only the roots handed in; never a file or directory of the system.
  curl_blob blob{const_cast<void*>(roots.data), roots.size, CURL_BLOB_NOCOPY};
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  if (curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob) != CURLE_OK)
    return std::unexpected("curl does not accept an in-memory certificate bundle");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);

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
  const curl_off_t size = body_size(hop_);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
  // A bigger send buffer only where it pays: each transfer allocates its own.
  if (size > 1024 * 1024) curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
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
    if (with_body && iequals(h.name, "Content-Length")) value = std::to_string(body_size(hop_));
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
  static_cast<Transfer*>(self)->header_line(std::string_view(data, size * n));
  return size * n;
}

void Transfer::header_line(std::string_view line) {
  if (result_.head_complete) return;  // trailers of a chunked body
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new header block: an interim 1xx answer's headers are not the answer's.
    result_.headers.clear();
    auto sp = line.find(' ');
    block_status_ = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return;
  }
  if (line.empty()) {
    if (block_status_ >= 200) result_.head_complete = true;
    return;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !result_.headers.empty()) {
    // An obsolete folded line continues the previous header.
    result_.headers.back().value += " " + std::string(trim_ows(line));
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  result_.headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t n, void* self) {
  static_cast<Transfer*>(self)->result_.body.append(data, size * n);
  return size * n;
}

std::size_t Transfer::on_read(char* out, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const auto& chunks = *t->hop_.body;
  std::size_t room = size * n, written = 0;
  while (room > 0 && t->chunk_ < chunks.size()) {
    const std::string& c = chunks[t->chunk_];
    std::size_t take = std::min(room, c.size() - t->offset_);
    std::memcpy(out + written, c.data() + t->offset_, take);
    written += take;
    room -= take;
    t->offset_ += take;
    if (t->offset_ == c.size()) {
      ++t->chunk_;
      t->offset_ = 0;
    }
  }
  return written;
}

// curl rewinds the body when it must send it again (a reused connection that was closed).
int Transfer::on_seek(void* self, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(self);
  if (origin != SEEK_SET || offset < 0 || !t->hop_.body) return CURL_SEEKFUNC_CANTSEEK;
  std::size_t left = static_cast<std::size_t>(offset);
  t->chunk_ = 0;
  t->offset_ = 0;
  const auto& chunks = *t->hop_.body;
  while (t->chunk_ < chunks.size() && left >= chunks[t->chunk_].size()) {
    left -= chunks[t->chunk_].size();
    ++t->chunk_;
  }
  if (left > 0 && t->chunk_ == chunks.size()) return CURL_SEEKFUNC_FAIL;
  t->offset_ = left;
  return CURL_SEEKFUNC_OK;
}

void Transfer::finish(CURLcode code) {
  result_.code = code;
  result_.detail = error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  result_.status = status ? status : block_status_;
  done_.send(std::move(result_));
}

}  // namespace qb::net
