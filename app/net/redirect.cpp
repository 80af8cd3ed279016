/*
 * Decides what a redirect answer does to the next hop: whether the status is a redirect, where its
 * Location points once resolved with libcurl's URL API, which method the next request uses and
 * whether it keeps the body, and which headers go with it. The keep_body that
 * method_after_redirect returns is what headers_after_redirect takes, beside an origin comparison
 * the caller passes in.
 */
#include "redirect.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "header_text.hpp"

namespace qb::net {
namespace {

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  // A NUL would end the c_str() given to libcurl early, so the address parsed would not be the
  // whole Location.
  if (location.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  if (!u) return std::nullopt;
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK) return std::nullopt;
  // Setting a relative reference on a handle that holds an address resolves it (RFC 3986).
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), flags) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string resolved(out);
  curl_free(out);
  return resolved;
}

NextRequest method_after_redirect(long status, const std::string& method) {
  // A 302 after a PUT falls through to the last line and keeps PUT and its body.
  if ((status == 301 || status == 302) && method == "POST") return {"GET", false};
  if (status == 303) return {method == "HEAD" ? "HEAD" : "GET", false};
  return {method, true};
}

std::vector<Header> headers_after_redirect(std::vector<Header> headers, bool keep_body, bool same_origin) {
  std::erase_if(headers, [&](const Header& h) {
    if (!keep_body && (iequals(h.name, "Content-Type") || iequals(h.name, "Content-Length"))) return true;
    return !same_origin &&
           (iequals(h.name, "Authorization") || iequals(h.name, "Proxy-Authorization") || iequals(h.name, "Cookie"));
  });
  return headers;
}

}  // namespace qb::net
