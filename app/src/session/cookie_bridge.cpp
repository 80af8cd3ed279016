// Copying the jar's cookies into the web view's own cookie store, so the editor and site
// pages open signed in. Nothing flows back, and the web view's store is never cleared.
#include "session/cookie_bridge.hpp"

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <mutex>

#include "config.hpp"
#include "base/log.hpp"
#include "net/url.hpp"

namespace qb::cookie_bridge {
namespace {

// The state one run shares with the main thread: the count of cookies not yet confirmed and
// the slot of the signal that the last confirmation fires.
struct Run {
  std::atomic<std::size_t> remaining{0};
  std::mutex slot_mutex;
  std::optional<rt::OneShotSender<bool>> slot;

  void confirm_one() {
    if (remaining.fetch_sub(1) != 1) return;
    std::optional<rt::OneShotSender<bool>> sender;
    {
      std::lock_guard lock(slot_mutex);
      sender.swap(slot);
    }
    if (sender) sender->send(true);
  }
};

constexpr auto kConfirmLimit = std::chrono::milliseconds(2000);

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

BridgeCookie bridge_cookie_of(const net::StoredCookie& stored) {
  const auto& raw = stored.raw;
  BridgeCookie c{raw.name, raw.value, raw.path.value_or(""), raw.secure, raw.http_only, std::nullopt};
  if (raw.expires) c.expires_at = raw.expires->time_since_epoch().count();
  return c;
}

}  // namespace

std::optional<std::string> host_of(const std::string& address) {
  auto url = net::parse_url(address);
  if (!url || url->host.empty()) return std::nullopt;
  return url->host;
}

std::optional<std::string> shared_cookie_domain(const std::string& site_host, const std::string& editor_host) {
  if (site_host == editor_host) return std::nullopt;
  auto site_dot = site_host.find('.');
  auto editor_dot = editor_host.find('.');
  if (site_dot == std::string::npos || editor_dot == std::string::npos) return std::nullopt;
  std::string_view site_rest = std::string_view(site_host).substr(site_dot + 1);
  std::string_view editor_rest = std::string_view(editor_host).substr(editor_dot + 1);
  if (site_rest != editor_rest) return std::nullopt;
  return fmt::format(".{}", site_rest);
}

std::string bridge_set_cookie(const BridgeCookie& c, const std::optional<std::string>& domain, std::int64_t now) {
  std::string text = fmt::format("{}={}", c.name, c.value);
  if (domain) text += "; Domain=" + *domain;
  text += "; Path=" + (c.path.empty() ? std::string("/") : c.path);
  if (c.secure) text += "; Secure";
  if (c.http_only) text += "; HttpOnly";
  if (c.expires_at) text += fmt::format("; Max-Age={}", *c.expires_at > now ? *c.expires_at - now : 0);
  text += "; SameSite=Lax";
  return text;
}

rt::Task<void> mirror_cookies_to_webview(std::shared_ptr<shell::Window> window, std::shared_ptr<net::CookieJar> jar) {
  auto cookies = jar->with([](net::CookieStore& store) {
    std::vector<BridgeCookie> out;
    for (const auto& stored : store.all()) out.push_back(bridge_cookie_of(stored));
    return out;
  });
  auto logger = log::get(targets::cookie_bridge);
  logger->info("[cookie-bridge] mirroring {} cookies to WKWebView", cookies.size());
  if (cookies.empty()) co_return;

  auto site_host = host_of(config::BASE_URL());
  auto editor_host = host_of(config::EDITOR_URL());
  std::optional<std::string> domain;
  if (site_host && editor_host) domain = shared_cookie_domain(*site_host, *editor_host);
  std::string address = fmt::format("{}/", config::BASE_URL());
  std::int64_t now = unix_now();
  std::vector<std::string> texts;
  for (const auto& c : cookies) texts.push_back(bridge_set_cookie(c, domain, now));

  // The run keeps its own handle on the slot, so the signal stays unsent (and the wait runs
  // its full time) when the window drops its confirmations unanswered.
  auto run = std::make_shared<Run>();
  run->remaining = texts.size();
  auto [sender, receiver] = rt::oneshot<bool>();
  run->slot.emplace(std::move(sender));
  auto scheduled = window->set_cookies(std::move(texts), address, [run] { run->confirm_one(); });
  if (!scheduled) {
    logger->warn("[cookie-bridge] with_webview failed: {}", scheduled.error());
    co_return;
  }
  (void)co_await receiver.recv_for(kConfirmLimit);
  logger->info("[cookie-bridge] WKWebView cookies updated");
}

}  // namespace qb::cookie_bridge
