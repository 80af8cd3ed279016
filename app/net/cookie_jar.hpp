#pragma once
// The process-wide cookie store behind one lock; the HTTP client's cookie provider. What the
// store's limits drop from one answer is logged once for that answer.
#include <memory>
#include <mutex>
#include <utility>

#include "cookie_store.hpp"
#include "http.hpp"

namespace qb::net {

class CookieJar : public CookieProvider {
 public:
  explicit CookieJar(CookieStore::Clock clock = {}) : store_(std::move(clock)) {}

  std::string cookie_header(const std::string& url) override;
  void store_set_cookies(const std::vector<std::string>& set_cookies, const std::string& url) override;

  // Runs `f` with the store while holding the lock; keep it brief.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(store_);
  }

 private:
  std::mutex mutex_;
  CookieStore store_;
};

}  // namespace qb::net
