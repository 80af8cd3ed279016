#include "cookie_jar.hpp"

#include "base/log.hpp"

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
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    const std::size_t before = store_.dropped_over_limits();
    for (const auto& c : set_cookies) store_.store_response_cookie(c, *parsed);
    dropped = store_.dropped_over_limits() - before;
  }
  // One line per answer, however many it sent: a flood must not flood the log too.
  if (dropped > 0)
    log::get(targets::lib)->warn("[cookies] dropped {} cookies from {}: over the limits of the cookie store", dropped, url);
}

}  // namespace qb::net
