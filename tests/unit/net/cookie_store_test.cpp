// The storage model (RFC 6265 §5.3) and the Cookie header (§5.4) beyond the peer cases.
#include <gtest/gtest.h>

#include "net/cookie_jar.hpp"
#include "net/cookie_store.hpp"

namespace qb::net {
namespace {

using namespace std::chrono;

// A clock the test moves by hand.
struct ManualClock {
  // The instant sits behind a shared_ptr so every Clock from fn() and the test itself read one
  // value; advance() after the store is built still moves the store's clock.
  std::shared_ptr<SysSeconds> t = std::make_shared<SysSeconds>(sys_days(year(2024) / 5 / 1) + hours(10));
  CookieStore::Clock fn() const {
    // The lambda copies the shared_ptr, not the time, so each call reads the current value and the
    // clock outlives this ManualClock.
    return [t = t] { return *t; };
  }
  void advance(seconds s) const { *t += s; }
};

// Every address the tests pass here parses, so the result is taken directly.
Url url(const char* text) { return *parse_url(text); }

TEST(CookieStore, host_only_cookie_is_not_sent_to_subdomains_but_a_domain_cookie_is) {
  CookieStore store;
  auto from = url("https://example.com/");
  store.store_response_cookie("host=1", from);
  store.store_response_cookie("dom=2; Domain=example.com", from);
  // Both cookies share the path "/", so the header keeps creation order: host=1 was stored first.
  EXPECT_EQ(store.cookie_header(url("https://example.com/")), "host=1; dom=2");
  EXPECT_EQ(store.cookie_header(url("https://www.example.com/")), "dom=2");
  // "notexample.com" ends in the text "example.com" but not at a label boundary, so the domain
  // does not match.
  EXPECT_EQ(store.cookie_header(url("https://notexample.com/")), "");
  EXPECT_EQ(store.all()[0].domain_kind, DomainKind::HostOnly);
  EXPECT_EQ(store.all()[1].domain_kind, DomainKind::Suffix);
}

// ".com" is refused like "com", since the leading dot is dropped before the suffix check.
TEST(CookieStore, public_suffix_domains_are_refused) {
  CookieStore store;
  EXPECT_FALSE(store.store_response_cookie("a=1; Domain=co.uk", url("https://shop.co.uk/")));
  EXPECT_FALSE(store.store_response_cookie("a=1; Domain=.com", url("https://example.com/")));
  EXPECT_FALSE(store.store_response_cookie("a=1; Domain=github.io", url("https://me.github.io/")));  // private suffix
  EXPECT_EQ(store.size(), 0u);
  // A Domain equal to the host that is itself a suffix makes a host-only cookie.
  EXPECT_TRUE(store.store_response_cookie("b=2; Domain=github.io", url("https://github.io/")));
  // ASSERT stops the test here, so all()[0] below always has an element.
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store.all()[0].domain_kind, DomainKind::HostOnly);
  EXPECT_EQ(store.cookie_header(url("https://me.github.io/")), "");
  EXPECT_EQ(store.cookie_header(url("https://github.io/")), "b=2");
}

TEST(CookieStore, domain_attribute_must_cover_the_request_host) {
  CookieStore store;
  EXPECT_FALSE(store.store_response_cookie("a=1; Domain=other.com", url("https://example.com/")));
  EXPECT_FALSE(store.store_response_cookie("a=1; Domain=www.example.com", url("https://example.com/")));
  // An IP literal is accepted only when it equals the host exactly; the port takes no part.
  EXPECT_TRUE(store.store_response_cookie("a=1; Domain=127.0.0.1", url("http://127.0.0.1:8080/")));
  EXPECT_FALSE(store.store_response_cookie("b=1; Domain=0.0.1", url("http://127.0.0.1/")));  // no suffix match on IPs
  EXPECT_EQ(store.cookie_header(url("http://127.0.0.1:9999/")), "a=1");                       // ports do not matter
}

TEST(CookieStore, max_age_wins_over_expires_and_the_clock_expires_cookies) {
  ManualClock clock;
  CookieStore store(clock.fn());
  auto from = url("https://example.com/");
  // Max-Age wins in either attribute order: short lives 60 s and long 3600 s, though both carry
  // the same far Expires.
  store.store_response_cookie("short=1; Max-Age=60; Expires=Fri, 01 Jan 2100 00:00:00 GMT", from);
  store.store_response_cookie("long=2; Expires=Fri, 01 Jan 2100 00:00:00 GMT; Max-Age=3600", from);
  store.store_response_cookie("session=3", from);
  EXPECT_EQ(store.all()[0].expires, *clock.t + seconds(60));
  // A cookie with neither Max-Age nor Expires is a session cookie.
  EXPECT_FALSE(store.all()[2].persistent());
  clock.advance(seconds(59));
  EXPECT_EQ(store.cookie_header(from), "short=1; long=2; session=3");
  clock.advance(seconds(1));  // expiry at the present moment counts as expired
  // At 60 s, now equals short's expiry, so short is dropped and the rest keep their order.
  EXPECT_EQ(store.cookie_header(from), "long=2; session=3");
}

TEST(CookieStore, an_expired_cookie_removes_its_predecessor) {
  CookieStore store;
  auto from = url("https://example.com/a/b");
  store.store_response_cookie("a=1; Path=/", from);
  store.store_response_cookie("a=1; Path=/a", from);
  // Same name, domain and path "/" as the first: Max-Age=0 removes that cookie and stores nothing,
  // leaving the "/a" one.
  store.store_response_cookie("a=gone; Path=/; Max-Age=0", from);
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store.all()[0].path, "/a");
}

TEST(CookieStore, replacing_a_cookie_keeps_its_creation_order) {
  CookieStore store;
  auto from = url("https://example.com/");
  store.store_response_cookie("a=1", from);
  store.store_response_cookie("b=2", from);
  store.store_response_cookie("a=3", from);
  // a=3 takes over a=1's creation time, so it still comes before b=2.
  EXPECT_EQ(store.cookie_header(from), "a=3; b=2");
}

TEST(CookieStore, secure_cookies_go_to_https_only_and_paths_must_match) {
  CookieStore store;
  // The Secure cookie is stored even from an http answer; it is only withheld on sending.
  store.store_response_cookie("s=1; Secure; Path=/", url("http://example.com/"));
  store.store_response_cookie("p=2; Path=/docs", url("https://example.com/"));
  // The default path is the request path up to, but not including, its last "/": "/docs/list/page"
  // gives "/docs/list".
  store.store_response_cookie("d=3", url("https://example.com/docs/list/page"));  // default path /docs/list
  EXPECT_EQ(store.cookie_header(url("http://example.com/docs")), "p=2");
  // Longer paths come first: "/docs/list" (10 chars), then "/docs" (5), then "/" (1).
  EXPECT_EQ(store.cookie_header(url("https://example.com/docs/list/x")), "d=3; p=2; s=1");
  // "/docsx" does not path-match "/docs" because the next character is not "/".
  EXPECT_EQ(store.cookie_header(url("https://example.com/docsx")), "s=1");
  EXPECT_EQ(store.cookie_header(url("https://example.com/")), "s=1");
  EXPECT_EQ(store.all()[2].path, "/docs/list");
  EXPECT_FALSE(store.all()[2].path_from_attr);
}

TEST(CookieStore, records_without_a_domain_match_no_host) {
  CookieStore store;
  StoredCookie c;
  c.raw = *RawCookie::parse("x=1");
  c.path = "/";
  c.domain_kind = DomainKind::NotPresent;
  // insert takes the record as built, without the parsing and domain checks of
  // store_response_cookie.
  store.insert(c);
  // A new name makes the second insert a separate cookie rather than a replacement, hence size 2.
  c.raw.name = "y";
  c.domain_kind = DomainKind::Empty;
  store.insert(c);
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(store.cookie_header(url("https://example.com/")), "");
}

TEST(CookieJar, serves_the_client_and_ignores_unparsable_addresses) {
  CookieJar jar;
  // "bad" has no "=" and is dropped; the host "Example.com" is matched case-insensitively against
  // "example.com".
  jar.store_set_cookies({"a=1", "b=2; Path=/x", "bad"}, "https://Example.com/x/y");
  jar.store_set_cookies({"c=3"}, "not an address");
  EXPECT_EQ(jar.cookie_header("https://example.com/x/z"), "a=1; b=2");
  EXPECT_EQ(jar.cookie_header("not an address"), "");
  // with runs the callable on the jar's store and returns its result; 2 shows that neither "bad"
  // nor c=3 was kept.
  EXPECT_EQ(jar.with([](CookieStore& s) { return s.size(); }), 2u);
}

}  // namespace
}  // namespace qb::net
