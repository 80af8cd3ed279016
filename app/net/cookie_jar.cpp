#include "cookie_jar.hpp"

namespace qb::net {

std::string CookieJar::cookie_header(const std::string& url) {
  auto parsed = parse_url(url);
  if (!parsed) return {};
  std::lock_guard lock(mutex_);
  return store_.cookie_header(*parsed);
}

void CookieJar::store_set_cookies(const std::vector<std::string>& set_cookies, const std::string& url) {
  auto parsed = parse_url(url);
  if (!parsed) return;
  std::lock_guard lock(mutex_);
  for (const auto& c : set_cookies) store_.store_response_cookie(c, *parsed);
}

}  // namespace qb::net
