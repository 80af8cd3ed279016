#pragma once
// RFC 6265 cookie store: storage model (§5.3) with the limits of §6.1, domain and path
// matching (§5.1.3, §5.1.4), expiry, and the Cookie header (§5.4). Public suffixes are
// refused with libpsl. Not thread-safe: CookieJar puts it behind a lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cookie.hpp"
#include "url.hpp"

namespace qb::net {

// §6.1: "At least 4096 bytes per cookie", "At least 50 cookies per domain", "At least 3000
// cookies total". We keep exactly those, so one answer cannot swell every later request.
struct CookieLimits {
  static constexpr std::size_t name_and_value_bytes = 4096;
  static constexpr std::size_t per_domain = 50;
  static constexpr std::size_t total = 3000;
};

class CookieStore {
 public:
  using Clock = std::function<SysSeconds()>;
  explicit CookieStore(Clock clock = {});

  // Stores one Set-Cookie value received from `request_url`; false when it was ignored.
  bool store_response_cookie(std::string_view set_cookie, const Url& request_url);
  // The cookies to send to `url`, longest path first, then earliest creation.
  std::vector<const StoredCookie*> matches(const Url& url) const;
  // "name=value; name2=value2" for `url`; empty when nothing matches.
  std::string cookie_header(const Url& url) const;

  // Replaces a cookie of the same domain, path and name, else adds it and evicts what the
  // limits no longer hold. False for a cookie over the size limit: it is ignored and leaves
  // its predecessor in place.
  bool insert(StoredCookie cookie);
  void clear();
  std::size_t size() const { return cookies_.size(); }
  const std::vector<StoredCookie>& all() const { return cookies_; }  // creation order
  SysSeconds now() const;
  // Unexpired cookies ignored for their size or evicted over the limits, since construction.
  std::size_t dropped_over_limits() const { return dropped_; }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // name, domain, path
  using Creation = std::uint64_t;
  static Key key_of(const StoredCookie& c) { return {c.raw.name, c.domain, c.path}; }
  void remove(const Key& key);
  void erase(Creation creation);
  std::vector<StoredCookie>::iterator find(Creation creation);
  void evict_over_limits(const std::string& domain);
  void evict_expired();

  Clock clock_;
  std::vector<StoredCookie> cookies_;  // sorted by creation: new cookies go at the end
  std::map<Key, Creation> index_;
  // "Per domain" is by the domain field the store keys cookies by: the host of a host-only
  // cookie, else its Domain attribute (so "Domain=example.com" from www counts for example.com).
  std::map<std::string, std::set<Creation>> by_domain_;
  std::set<std::pair<SysSeconds, Creation>> by_expiry_;  // persistent cookies only
  Creation next_creation_ = 0;
  std::size_t dropped_ = 0;
};

// cookies.json: the persistent, unexpired cookies, pretty JSON, one line feed at the end.
std::string to_cookies_json(const CookieStore& store);
// Reads cookies.json: records whose expiry has passed are dropped; a later record with the
// same domain, path and name replaces an earlier one; the store's limits apply as to
// received cookies, later records being the newer. Errors are one English text.
std::expected<CookieStore, std::string> from_cookies_json(std::string_view text, CookieStore::Clock clock = {});

}  // namespace qb::net
