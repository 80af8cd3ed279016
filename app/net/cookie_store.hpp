#pragma once
// RFC 6265 cookie store: storage model (§5.3), domain and path matching (§5.1.3, §5.1.4),
// expiry, and the Cookie header (§5.4). Public suffixes are refused with libpsl.
// Not thread-safe: CookieJar puts it behind a lock.
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <string_view>
#include <vector>

#include "cookie.hpp"
#include "url.hpp"

namespace qb::net {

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

  // Replaces a cookie of the same domain, path and name, else appends.
  void insert(StoredCookie cookie);
  void clear();
  std::size_t size() const { return cookies_.size(); }
  const std::vector<StoredCookie>& all() const { return cookies_; }  // store order
  SysSeconds now() const;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // name, domain, path
  static Key key_of(const StoredCookie& c) { return {c.raw.name, c.domain, c.path}; }
  void remove(const Key& key);

  Clock clock_;
  std::vector<StoredCookie> cookies_;
  std::map<Key, std::size_t> index_;  // position in cookies_
  std::uint64_t next_creation_ = 0;
};

// cookies.json: the persistent, unexpired cookies, pretty JSON, one line feed at the end.
std::string to_cookies_json(const CookieStore& store);
// Reads cookies.json: records whose expiry has passed are dropped; a later record with the
// same domain, path and name replaces an earlier one. Errors are one English text.
std::expected<CookieStore, std::string> from_cookies_json(std::string_view text, CookieStore::Clock clock = {});

}  // namespace qb::net
