// The copy of the jar's cookies into the web view's cookie store.
#include <chrono>

#include "session/cookie_bridge.hpp"
#include "service/fixture.hpp"

namespace qb::service_test {
namespace {

using cookie_bridge::BridgeCookie;

TEST(CookieBridge, shared_domain_is_the_common_part_after_the_first_dot) {
  struct Case {
    const char* site;
    const char* editor;
    std::optional<std::string> domain;
  };
  // Both hosts must leave the same part after their first dot, returned with a leading dot.
  // Identical hosts, a host with no dot, or different parts give nothing; e.g. a.b.shop.test
  // leaves b.shop.test against shop.test, so there is none.
  const Case cases[] = {
      {"a.shop.test", "b.shop.test", ".shop.test"},
      {"quillbox.com", "editor.quillbox.com", std::nullopt},  // "com" against "quillbox.com"
      {"www.quillbox.com", "editor.quillbox.com", ".quillbox.com"},
      {"same.shop.test", "same.shop.test", std::nullopt},
      {"localhost", "editor.localhost", std::nullopt},
      {"a.b.shop.test", "c.shop.test", std::nullopt},
      {"a.shop.test", "editor", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cookie_bridge::shared_cookie_domain(c.site, c.editor), c.domain) << c.site << " " << c.editor;
}

TEST(CookieBridge, host_of_gives_the_host_without_port) {
  EXPECT_EQ(cookie_bridge::host_of("http://127.0.0.1:8080/x"), std::optional<std::string>("127.0.0.1"));
  // Scheme, port and path are dropped and the host is lowercased; text that is not an address
  // gives nothing.
  EXPECT_EQ(cookie_bridge::host_of("https://Editor.Shop.Test"), std::optional<std::string>("editor.shop.test"));
  EXPECT_EQ(cookie_bridge::host_of("not an address"), std::nullopt);
}

TEST(CookieBridge, set_cookie_texts) {
  // A fixed now makes each Max-Age exact.
  const std::int64_t now = 1'700'000'000;
  struct Case {
    BridgeCookie cookie;
    std::optional<std::string> domain;
    const char* text;
  };
  // An empty path becomes / and SameSite is always Lax. Max-Age is expiry minus now, floored at
  // zero: now + 90 gives 90, while now - 5 and now itself both give 0. Without an expiry no
  // Max-Age is written. A value holding "=" is kept whole.
  const Case cases[] = {
      {{"a", "1", "", false, false, std::nullopt}, std::nullopt, "a=1; Path=/; SameSite=Lax"},
      {{"a", "1", "/docs", true, true, std::nullopt}, ".shop.test",
       "a=1; Domain=.shop.test; Path=/docs; Secure; HttpOnly; SameSite=Lax"},
      {{"s", "v=w", "/", false, true, now + 90}, std::nullopt, "s=v=w; Path=/; HttpOnly; Max-Age=90; SameSite=Lax"},
      {{"old", "x", "", false, false, now - 5}, std::nullopt, "old=x; Path=/; Max-Age=0; SameSite=Lax"},
      {{"edge", "x", "", false, false, now}, std::nullopt, "edge=x; Path=/; Max-Age=0; SameSite=Lax"},
  };
  for (const auto& c : cases) EXPECT_EQ(cookie_bridge::bridge_set_cookie(c.cookie, c.domain, now), c.text);
}

class Bridge : public SessionTest {
 public:
  // The stored path and domain are fixed here, and the jar expiry comes only from jar_expiry,
  // never from Max-Age or Expires in the text.
  void insert(const std::string& set_cookie, std::optional<net::SysSeconds> jar_expiry = std::nullopt) {
    auto raw = net::RawCookie::parse(set_cookie);
    ASSERT_TRUE(raw) << set_cookie;
    net::StoredCookie c;
    c.raw = *raw;
    c.path = "/";
    c.domain = "127.0.0.1";
    c.expires = jar_expiry;
    session->cookie_jar->with([&](net::CookieStore& s) { s.insert(c); });
  }
  // run drives the mirroring to its end, so the checks after it see everything the window
  // received.
  void mirror() { run(cookie_bridge::mirror_cookies_to_webview(shell->window, session->cookie_jar)); }
  std::vector<std::string> infos() { return logs.texts(targets::cookie_bridge, spdlog::level::info); }
};

TEST_F(Bridge, every_cookie_of_the_jar_is_copied_in_its_order) {
  insert("a=1; Path=/p; SameSite=Strict; Secure");
  insert("b=2; Max-Age=100; SameSite=None; Secure");  // Max-Age alone: a session cookie in the web view
  insert("c=3; Expires=Sat, 01 Jan 2000 00:00:00 GMT; HttpOnly", net::SysSeconds{});  // passed, still copied
  insert("other=4; Domain=elsewhere.test");
  mirror();
  // Copies keep the raw Path, Secure and HttpOnly but drop Domain and the raw SameSite, always
  // writing Lax. Only c has a jar expiry; it is the epoch, long past, so its Max-Age is 0.
  EXPECT_EQ(shell->window->cookie_texts,
            (std::vector<std::string>{"a=1; Path=/p; Secure; SameSite=Lax", "b=2; Path=/; Secure; SameSite=Lax",
                                      "c=3; Path=/; HttpOnly; Max-Age=0; SameSite=Lax", "other=4; Path=/; SameSite=Lax"}));
  // Every cookie is set against the site's base address.
  EXPECT_EQ(shell->window->cookie_url, config::BASE_URL() + "/");
  EXPECT_EQ(infos(), (std::vector<std::string>{"[cookie-bridge] mirroring 4 cookies to WKWebView",
                                               "[cookie-bridge] WKWebView cookies updated"}));
}

TEST_F(Bridge, an_empty_jar_returns_at_once) {
  mirror();
  EXPECT_TRUE(shell->window->cookie_url.empty());  // the window was not asked
  // Only the count line is logged; the "updated" line never comes.
  EXPECT_EQ(infos(), std::vector<std::string>{"[cookie-bridge] mirroring 0 cookies to WKWebView"});
}

TEST_F(Bridge, a_window_that_cannot_take_the_work_is_logged_without_waiting) {
  insert("a=1");
  // When the window refuses the work, a warning is logged and the mirroring ends without the
  // "updated" line.
  shell->window->refuse_cookies = true;
  mirror();
  EXPECT_EQ(logs.texts(targets::cookie_bridge, spdlog::level::warn),
            std::vector<std::string>{"[cookie-bridge] with_webview failed: window is gone"});
  EXPECT_EQ(infos(), std::vector<std::string>{"[cookie-bridge] mirroring 1 cookies to WKWebView"});
}

TEST_F(Bridge, a_store_that_never_confirms_holds_the_caller_for_the_two_second_bound_only) {
  insert("a=1");
  insert("b=2");
  // The window never confirms, so the mirroring waits out its bound and logs "updated" anyway;
  // 1900 ms leaves slack under two seconds, and the 60 s ceiling only proves it does not wait
  // forever.
  shell->window->confirm_cookies = false;
  auto start = std::chrono::steady_clock::now();
  mirror();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(60));
  // Both cookies were still handed to the window before the wait began.
  EXPECT_EQ(shell->window->cookie_texts.size(), 2u);
  EXPECT_EQ(infos().back(), "[cookie-bridge] WKWebView cookies updated");
}

}  // namespace
}  // namespace qb::service_test
