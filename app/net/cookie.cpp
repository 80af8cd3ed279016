#include "cookie.hpp"

#include <limits>

#include "cookie_date.hpp"
#include "header_text.hpp"

namespace qb::net {
namespace {

// WSP = SP / HTAB
std::string_view trim_wsp(std::string_view s) { return trim_ows(s); }

// A control character other than a tab would break the Cookie header it is sent in.
bool has_control(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

// §5.2.2: a DIGIT or "-" first, digits after; nothing otherwise. Saturates at the int64 range.
std::optional<std::int64_t> parse_max_age(std::string_view v) {
  if (v.empty()) return std::nullopt;
  bool negative = v.front() == '-';
  std::string_view digits = negative ? v.substr(1) : v;
  if (digits.empty()) return std::nullopt;
  std::int64_t n = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    n = n > (kMax - d) / 10 ? kMax : n * 10 + d;
  }
  return negative ? -n : n;
}

std::optional<SameSite> parse_same_site(std::string_view v) {
  if (iequals(v, "Strict")) return SameSite::Strict;
  if (iequals(v, "Lax")) return SameSite::Lax;
  if (iequals(v, "None")) return SameSite::None;
  return std::nullopt;
}

// §5.2 steps for one cookie-av; the last attribute of a name wins.
void apply_attribute(RawCookie& c, std::string_view name, std::string_view value) {
  if (iequals(name, "Expires")) {
    // §5.2.1: a value that fails to parse as a cookie date is ignored.
    if (auto t = parse_cookie_date(value)) c.expires = *t;
  } else if (iequals(name, "Max-Age")) {
    if (auto n = parse_max_age(value)) c.max_age = *n;
  } else if (iequals(name, "Domain")) {
    // §5.2.3: "If the attribute-value is empty, the behavior is undefined. However, the
    // user agent SHOULD ignore the cookie-av entirely."
    if (!value.empty()) c.domain = std::string(value);
  } else if (iequals(name, "Path")) {
    c.path = std::string(value);
  } else if (iequals(name, "Secure")) {
    c.secure = true;
  } else if (iequals(name, "HttpOnly")) {
    c.http_only = true;
  } else if (iequals(name, "SameSite")) {
    c.same_site = parse_same_site(value);
  } else if (iequals(name, "Partitioned")) {
    c.partitioned = true;
  }
}

}  // namespace

std::expected<RawCookie, std::string> RawCookie::parse(std::string_view set_cookie) {
  // 1. The name-value-pair runs up to the first ";", the unparsed-attributes after it.
  std::size_t semi = set_cookie.find(';');
  std::string_view pair = set_cookie.substr(0, semi);
  std::string_view attrs = semi == std::string_view::npos ? std::string_view() : set_cookie.substr(semi);
  // 2. "If the name-value-pair string lacks a "=" character, ignore the set-cookie-string
  // entirely."
  std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::unexpected("The cookie has no name-value pair.");
  // 3. and 4. Split at the first "=" and remove leading and trailing WSP.
  RawCookie c;
  c.name = std::string(trim_wsp(pair.substr(0, eq)));
  c.value = std::string(trim_wsp(pair.substr(eq + 1)));
  // 5. "If the name string is empty, ignore the set-cookie-string entirely."
  if (c.name.empty()) return std::unexpected("The cookie has an empty name.");
  if (has_control(c.name) || has_control(c.value)) return std::unexpected("The cookie holds a control character.");
  // 6. Each cookie-av up to the next ";": name and value split at the first "=", trimmed.
  while (!attrs.empty()) {
    attrs.remove_prefix(1);
    std::size_t next = attrs.find(';');
    std::string_view av = attrs.substr(0, next);
    attrs = next == std::string_view::npos ? std::string_view() : attrs.substr(next);
    std::size_t aeq = av.find('=');
    std::string_view name = trim_wsp(av.substr(0, aeq));
    std::string_view value = aeq == std::string_view::npos ? std::string_view() : trim_wsp(av.substr(aeq + 1));
    apply_attribute(c, name, value);
  }
  return c;
}

std::string RawCookie::to_set_cookie() const {
  std::string s = name + "=" + value;
  if (http_only) s += "; HttpOnly";
  if (same_site) s += *same_site == SameSite::Strict ? "; SameSite=Strict" : *same_site == SameSite::Lax ? "; SameSite=Lax" : "; SameSite=None";
  if (partitioned) s += "; Partitioned";
  // A partitioned cookie, or one with SameSite=None, is only ever valid as a secure one.
  if (secure || partitioned || same_site == SameSite::None) s += "; Secure";
  if (path) s += "; Path=" + *path;
  if (domain) s += "; Domain=" + (domain->starts_with('.') ? domain->substr(1) : *domain);
  if (max_age) s += "; Max-Age=" + std::to_string(*max_age);
  if (expires) s += "; Expires=" + format_http_date(*expires);
  return s;
}

}  // namespace qb::net
