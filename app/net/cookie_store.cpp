#include "cookie_store.hpp"

#include <algorithm>

#include "cookie_date.hpp"
#include "cookie_match.hpp"
#include "header_text.hpp"

namespace qb::net {
namespace {

using std::chrono::seconds;

// §5.2.2 and §5.3 step 3: Max-Age wins over Expires; a delta of zero or less is "the
// earliest representable date and time".
std::optional<SysSeconds> expiry_of(const RawCookie& raw, SysSeconds now) {
  if (raw.max_age) {
    if (*raw.max_age <= 0) return earliest_instant();
    auto left = (latest_instant() - now).count();
    return *raw.max_age >= left ? latest_instant() : now + seconds(*raw.max_age);
  }
  if (raw.expires) return std::clamp(*raw.expires, earliest_instant(), latest_instant());
  return std::nullopt;
}

bool is_secure_scheme(const std::string& scheme) { return scheme == "https" || scheme == "wss"; }

}  // namespace

CookieStore::CookieStore(Clock clock) : clock_(std::move(clock)) {}

SysSeconds CookieStore::now() const {
  if (clock_) return clock_();
  return std::chrono::floor<seconds>(std::chrono::system_clock::now());
}

bool CookieStore::store_response_cookie(std::string_view set_cookie, const Url& request_url) {
  // 1. "A user agent MAY ignore a received cookie in its entirety." We ignore the ones
  // §5.2 says to ignore, and insert() those over the size limit.
  auto parsed = RawCookie::parse(set_cookie);
  if (!parsed || request_url.host.empty()) return false;
  const SysSeconds t = now();
  const std::string& request_host = request_url.host;  // canonicalised (lower case) by parse_url
  StoredCookie cookie;
  cookie.raw = std::move(*parsed);
  // 3. "If the cookie-attribute-list contains an attribute with an attribute-name of
  // "Max-Age": Set the cookie's persistent-flag to true. ... Otherwise, if ... "Expires"
  // ... Otherwise: Set the cookie's persistent-flag to false."
  cookie.expires = expiry_of(cookie.raw, t);
  // 4. The domain-attribute: §5.2.3 drops one leading "." and lower-cases it.
  std::string domain_attribute;
  if (cookie.raw.domain) {
    std::string_view d = *cookie.raw.domain;
    if (d.starts_with('.')) d.remove_prefix(1);
    domain_attribute = ascii_lower(d);
  }
  // 5. "If the user agent is configured to reject "public suffixes" and the
  // domain-attribute is a public suffix: If the domain-attribute is identical to the
  // canonicalized request-host: Let the domain-attribute be the empty string. Otherwise:
  // Ignore the cookie entirely and abort these steps."
  if (!domain_attribute.empty() && is_public_suffix(domain_attribute)) {
    if (domain_attribute != request_host) return false;
    domain_attribute.clear();
  }
  // 6. "If the domain-attribute is non-empty: If the canonicalized request-host does not
  // domain-match the domain-attribute: Ignore the cookie entirely ... Otherwise: Set the
  // cookie's host-only-flag to false. Set the cookie's domain to the domain-attribute.
  // Otherwise: Set the cookie's host-only-flag to true. Set the cookie's domain to the
  // canonicalized request-host."
  if (!domain_attribute.empty()) {
    if (!domain_match(request_host, domain_attribute)) return false;
    cookie.domain_kind = DomainKind::Suffix;
    cookie.domain = domain_attribute;
  } else {
    cookie.domain_kind = DomainKind::HostOnly;
    cookie.domain = request_host;
  }
  // 7. The Path attribute, when §5.2.4 kept it (it begins with "/"), else the default-path.
  if (cookie.raw.path && cookie.raw.path->starts_with('/')) {
    cookie.path = *cookie.raw.path;
    cookie.path_from_attr = true;
  } else {
    cookie.path = default_path(request_url.path);
    cookie.path_from_attr = false;
  }
  // 8. and 9. secure-only and http-only come from the attributes kept in `raw`.
  // 11. "If the cookie store contains a cookie with the same name, domain, and path as the
  // newly created cookie: ... Update the creation-time of the newly created cookie to
  // match the creation-time of the old-cookie. Remove the old-cookie from the cookie store."
  // §5.3: "The user agent MUST evict all expired cookies from the cookie store", so a
  // cookie that arrives expired only removes its predecessor.
  if (cookie.expired(t)) {
    remove(key_of(cookie));
    return true;
  }
  return insert(std::move(cookie));
}

bool CookieStore::insert(StoredCookie cookie) {
  // §6.1 asks for "at least 4096 bytes per cookie (as measured by the sum of the length of
  // the cookie's name, value, and attributes)"; we measure name and value, which is what
  // every request carries, and ignore a longer cookie whole: a cut value would be wrong.
  if (cookie.raw.name.size() + cookie.raw.value.size() > CookieLimits::name_and_value_bytes) {
    ++dropped_;
    return false;
  }
  auto key = key_of(cookie);
  if (auto old = index_.find(key); old != index_.end()) {
    // Same name, domain and path: the counts stay as they are.
    StoredCookie& slot = *find(old->second);
    cookie.creation = slot.creation;
    if (slot.expires) by_expiry_.erase({*slot.expires, slot.creation});
    if (cookie.expires) by_expiry_.emplace(*cookie.expires, cookie.creation);
    slot = std::move(cookie);
    return true;
  }
  // 12. "Insert the newly created cookie into the cookie store."
  cookie.creation = next_creation_++;
  const Creation creation = cookie.creation;
  const std::string domain = cookie.domain;
  index_.emplace(std::move(key), creation);
  by_domain_[domain].insert(creation);
  if (cookie.expires) by_expiry_.emplace(*cookie.expires, creation);
  cookies_.push_back(std::move(cookie));
  evict_over_limits(domain);
  return true;
}

// §5.3: "When the user agent removes excess cookies from the cookie store, the user agent
// MUST evict cookies in the following priority order: 1. Expired cookies. 2. Cookies that
// share a domain field with more than a predetermined number of other cookies. 3. All
// cookies. If two cookies have the same removal priority, the user agent MUST evict the
// cookie with the earliest last-access date first."
// We take creation order for that age: cookies.json keeps it (as record order) but no access
// times, so the same cookies go before and after a restart; the cookie just added, being the
// youngest, is never the one evicted. Expired cookies were dead already: not counted as dropped.
void CookieStore::evict_over_limits(const std::string& domain) {
  auto in_domain = [this, &domain] {
    auto it = by_domain_.find(domain);
    return it == by_domain_.end() ? std::size_t{0} : it->second.size();
  };
  if (in_domain() <= CookieLimits::per_domain && size() <= CookieLimits::total) return;
  evict_expired();
  for (; in_domain() > CookieLimits::per_domain; ++dropped_) erase(*by_domain_.at(domain).begin());
  for (; size() > CookieLimits::total; ++dropped_) erase(cookies_.front().creation);
}

// §5.3: "The user agent MUST evict all expired cookies from the cookie store if, at any
// time, an expired cookie exists in the cookie store."
void CookieStore::evict_expired() {
  const SysSeconds t = now();
  while (!by_expiry_.empty() && by_expiry_.begin()->first <= t) erase(by_expiry_.begin()->second);
}

void CookieStore::remove(const Key& key) {
  if (auto it = index_.find(key); it != index_.end()) erase(it->second);
}

std::vector<StoredCookie>::iterator CookieStore::find(Creation creation) {
  auto it = std::ranges::lower_bound(cookies_, creation, {}, &StoredCookie::creation);
  return it != cookies_.end() && it->creation == creation ? it : cookies_.end();
}

void CookieStore::erase(Creation creation) {
  auto it = find(creation);
  if (it == cookies_.end()) return;
  const StoredCookie& c = *it;
  index_.erase(key_of(c));
  if (auto d = by_domain_.find(c.domain); d != by_domain_.end()) {
    d->second.erase(creation);
    if (d->second.empty()) by_domain_.erase(d);
  }
  if (c.expires) by_expiry_.erase({*c.expires, creation});
  cookies_.erase(it);
}

void CookieStore::clear() {
  cookies_.clear();
  index_.clear();
  by_domain_.clear();
  by_expiry_.clear();
}

std::vector<const StoredCookie*> CookieStore::matches(const Url& url) const {
  const SysSeconds t = now();
  std::vector<const StoredCookie*> list;
  if (url.host.empty()) return list;
  for (const auto& c : cookies_) {
    if (c.expired(t)) continue;
    // §5.4 step 1: "Either: The cookie's host-only-flag is true and the canonicalized
    // request-host is identical to the cookie's domain. Or: The cookie's host-only-flag is
    // false and the canonicalized request-host domain-matches the cookie's domain."
    // Records without a domain ("NotPresent", "Empty") match no host.
    bool host_ok = (c.domain_kind == DomainKind::HostOnly && url.host == c.domain) ||
                   (c.domain_kind == DomainKind::Suffix && domain_match(url.host, c.domain));
    if (!host_ok) continue;
    // "The request-uri's path path-matches the cookie's path."
    if (!path_match(url.path, c.path)) continue;
    // "If the cookie's secure-only-flag is true, then the request-uri's scheme must denote
    // a "secure" protocol."
    if (c.raw.secure && !is_secure_scheme(url.scheme)) continue;
    list.push_back(&c);
  }
  // 2. "Cookies with longer paths are listed before cookies with shorter paths. Among
  // cookies that have equal-length path fields, cookies with earlier creation-times are
  // listed before cookies with later creation-times."
  std::stable_sort(list.begin(), list.end(), [](const StoredCookie* a, const StoredCookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->creation < b->creation;
  });
  return list;
}

std::string CookieStore::cookie_header(const Url& url) const {
  // 4. "Serialize the cookie-list into a cookie-string by processing each cookie in the
  // cookie-list in order: Output the cookie's name, the %x3D ("=") character, and the
  // cookie's value. If there is an unprocessed cookie in the cookie-list, output the
  // characters %x3B and %x20 ("; ")."
  std::string out;
  for (const StoredCookie* c : matches(url)) {
    if (!out.empty()) out += "; ";
    out += c->raw.name + "=" + c->raw.value;
  }
  return out;
}

}  // namespace qb::net
