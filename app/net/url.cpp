/*
 * Parses an absolute address: prepare_input cleans the text, split_opaque takes hostless addresses
 * without libcurl, and the rest goes through libcurl's URL API. Its parts are read back with the
 * scheme lower-cased, a special scheme's host normalised by normalise_host, and a port equal to
 * the scheme's default dropped. str() and host_key() rebuild the serialised form and the host:port
 * comparison key from these fields.
 */
#include "url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "base/text.hpp"
#include "url_rules.hpp"

namespace qb::net {
namespace {

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Nothing when libcurl has no such part or fails; otherwise libcurl's string is copied and then
// freed.
std::optional<std::string> part(CURLU* u, CURLUPart what, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, what, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::string default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  // Other schemes have no default, so any port they name is kept.
  return "";
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  if (!u) return std::nullopt;
  // The clean-up leaves no NUL: control characters arrive percent-encoded.
  auto input = detail::prepare_input(text);
  if (!input) return std::nullopt;
  if (auto opaque = detail::split_opaque(*input))
    return Url{std::move(opaque->scheme), "", "", std::move(opaque->path), std::move(opaque->query),
               std::move(opaque->fragment)};
  unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  if (curl_url_set(u.get(), CURLUPART_URL, input->c_str(), flags) != CURLUE_OK) return std::nullopt;
  Url url;
  url.scheme = text::ascii_lower(part(u.get(), CURLUPART_SCHEME).value_or(""));
  if (url.scheme.empty()) return std::nullopt;
  std::string host = part(u.get(), CURLUPART_HOST).value_or("");
  if (detail::is_special_scheme(url.scheme)) {
    // These schemes always have a host, and browsers compare it in its normalised form.
    auto normalised = detail::normalise_host(host);
    if (!normalised) return std::nullopt;
    url.host = std::move(*normalised);
  } else {
    url.host = text::ascii_lower(std::move(host));
  }
  if (auto p = part(u.get(), CURLUPART_PORT); p && *p != default_port(url.scheme)) url.port = *p;
  url.path = part(u.get(), CURLUPART_PATH).value_or("/");
  url.query = part(u.get(), CURLUPART_QUERY);
  url.fragment = part(u.get(), CURLUPART_FRAGMENT);
  return url;
}

std::string Url::str() const {
  std::string s = scheme + ":";
  // Opaque addresses have no host and so no "//": scheme "about" with path "blank" gives back
  // "about:blank".
  if (!host.empty()) s += "//" + host + (port.empty() ? "" : ":" + port);
  s += path;
  if (query) s += "?" + *query;
  if (fragment) s += "#" + *fragment;
  return s;
}

std::optional<std::string> Url::host_key() const {
  if (host.empty()) return std::nullopt;
  return port.empty() ? host : host + ":" + port;
}

}  // namespace qb::net
