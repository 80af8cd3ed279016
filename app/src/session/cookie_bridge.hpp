#pragma once
// Copying the session cookies of the jar into the web view's cookie store.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/cookie_jar.hpp"
#include "runtime/task.hpp"
#include "shell/shell.hpp"

namespace qb::cookie_bridge {

struct BridgeCookie {
  std::string name;
  std::string value;
  std::string path;
  bool secure = false;
  bool http_only = false;
  std::optional<std::int64_t> expires_at;  // seconds since 1970, from Expires only
};

std::optional<std::string> host_of(const std::string& address);
std::optional<std::string> shared_cookie_domain(const std::string& site_host, const std::string& editor_host);
// The Set-Cookie text the web view is given for one cookie.
std::string bridge_set_cookie(const BridgeCookie& c, const std::optional<std::string>& domain, std::int64_t now);

// Returns when the web view has confirmed every cookie, after at most 2 seconds.
rt::Task<void> mirror_cookies_to_webview(std::shared_ptr<shell::Window> window, std::shared_ptr<net::CookieJar> jar);

}  // namespace qb::cookie_bridge
