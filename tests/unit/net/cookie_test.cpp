// Set-Cookie parsing (RFC 6265 §5.2), cookie dates (§5.1.1) and the Set-Cookie form written
// into cookies.json.
#include <gtest/gtest.h>

#include "net/cookie.hpp"
#include "net/cookie_date.hpp"

namespace qb::net {
namespace {

using namespace std::chrono;

// Builds a UTC instant from calendar fields; the callers pass only real dates.
SysSeconds at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
}

struct DateCase {
  const char* text;
  // nullopt means the text must be refused.
  std::optional<SysSeconds> want;
};

TEST(CookieDate, follows_the_lenient_algorithm) {
  const DateCase cases[] = {
      {"Wed, 09 Jun 2021 10:18:14 GMT", at(2021, 6, 9, 10, 18, 14)},
      {"Wednesday, 09-Jun-21 10:18:14 GMT", at(2021, 6, 9, 10, 18, 14)},  // two-digit year: 20xx
      {"Thu, 01 Jan 70 00:00:01 GMT", at(1970, 1, 1, 0, 0, 1)},           // 70..99: 19xx
      {"Sun Nov  6 08:49:37 1994", at(1994, 11, 6, 8, 49, 37)},            // asctime order
      {"06 november 1994 8:9:7", at(1994, 11, 6, 8, 9, 7)},                // month by its first letters
      {"1994-11-06 08:49:37", std::nullopt},                               // "-" delimits, no month name
      {"Fri, 07 Aug 2007 08:04:19 +0200", at(2007, 8, 7, 8, 4, 19)},       // zones are not read
      {"Tue, 31 Feb 2022 00:00:00 GMT", std::nullopt},                     // no such day
      {"Tue, 32 Jan 2022 00:00:00 GMT", std::nullopt},
      {"Tue, 10 Jan 1600 00:00:00 GMT", std::nullopt},  // before 1601
      {"Tue, 10 Jan 2022 24:00:00 GMT", std::nullopt},
      {"Tue, 10 Jan 2022 23:60:00 GMT", std::nullopt},
      {"Tue, 10 Jan 2022", std::nullopt},               // no time
      {"10 Jan 2022 1:2:3xyz", at(2022, 1, 10, 1, 2, 3)},  // trailing non-digits are allowed
      {"10 Jan 12022 1:2:3", std::nullopt},             // five-digit year
      {"", std::nullopt},
  };
  // EXPECT rather than ASSERT, so one failing case does not hide the rest; the text names the case
  // that failed.
  for (const auto& c : cases) EXPECT_EQ(parse_cookie_date(c.text), c.want) << c.text;
}

TEST(CookieDate, writes_http_dates_and_utc_instants) {
  EXPECT_EQ(format_http_date(at(2024, 5, 2, 10, 0, 0)), "Thu, 02 May 2024 10:00:00 GMT");
  // The earliest accepted year formats like any other date.
  EXPECT_EQ(format_http_date(at(1601, 1, 1)), "Mon, 01 Jan 1601 00:00:00 GMT");
  EXPECT_EQ(format_utc_instant(at(2024, 5, 2, 3, 4, 5)), "2024-05-02T03:04:05Z");
  EXPECT_EQ(parse_utc_instant("2024-05-02T03:04:05Z"), at(2024, 5, 2, 3, 4, 5));
  // The UTC instant form is strict: the Z, the "T", a real month and day, whole seconds and a
  // four-digit year are all required.
  for (const char* bad : {"2024-05-02T03:04:05", "2024-05-02 03:04:05Z", "2024-13-02T03:04:05Z", "2024-02-30T03:04:05Z",
                          "2024-05-02T03:04:05.5Z", "24-05-02T03:04:05Z"})
    EXPECT_EQ(parse_utc_instant(bad), std::nullopt) << bad;
}

TEST(RawCookie, parses_name_value_and_attributes) {
  // Name and value are trimmed only at their ends, and only the first "=" splits them; attribute
  // names match in any case, and unknown ones are skipped.
  auto c = RawCookie::parse(" sid = a b=c ; path=/x; DOMAIN=.Example.com ; secure; HttpOnly; SameSite=lax; "
                            "Partitioned; max-age=60; expires=Thu, 02 May 2024 10:00:00 GMT; unknown=1");
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->name, "sid");
  EXPECT_EQ(c->value, "a b=c");
  EXPECT_EQ(c->path, "/x");
  // The Domain is kept as sent, with its dot and case; normalising happens later, as to_set_cookie
  // shows.
  EXPECT_EQ(c->domain, ".Example.com");
  EXPECT_TRUE(c->secure && c->http_only && c->partitioned);
  EXPECT_EQ(c->same_site, SameSite::Lax);
  EXPECT_EQ(c->max_age, 60);
  // Both Max-Age and Expires are kept; the store decides which one applies.
  EXPECT_EQ(c->expires, at(2024, 5, 2, 10));
}

TEST(RawCookie, keeps_the_last_valid_attribute_and_ignores_broken_ones) {
  // A broken later value leaves the earlier valid one in place, while a valid later value replaces
  // it, as Path shows.
  auto c = RawCookie::parse("a=1; Max-Age=10; Max-Age=1x; Expires=never; Domain=a.org; Domain=; Path=/p; Path=rel; SameSite=Strict; SameSite=odd");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->max_age, 10);           // "1x" is no number
  EXPECT_EQ(c->expires, std::nullopt);  // "never" is no date
  EXPECT_EQ(c->domain, "a.org");        // an empty Domain is ignored
  EXPECT_EQ(c->path, "rel");            // kept as sent; the store falls back to the default path
  EXPECT_EQ(c->same_site, std::nullopt);
  EXPECT_EQ(RawCookie::parse("a=1; Max-Age=-5")->max_age, -5);
  // A Max-Age too large for 64 bits saturates instead of failing.
  EXPECT_EQ(RawCookie::parse("a=1; Max-Age=99999999999999999999999")->max_age, INT64_MAX);
  // A sign with no digits is no number at all.
  EXPECT_EQ(RawCookie::parse("a=1; Max-Age=-")->max_age, std::nullopt);
}

TEST(RawCookie, refuses_what_rfc_6265_ignores) {
  // Refused: no "=", an empty name, and a NUL, CR or LF anywhere; the explicit length keeps the
  // NUL inside the string.
  for (const std::string& bad : std::vector<std::string>{"novalue", "=value", " =value", "", ";a=b", std::string("a=b\0c", 5), "a=b\rc", "a\n=b"})
    EXPECT_FALSE(RawCookie::parse(bad).has_value()) << bad;
  EXPECT_EQ(RawCookie::parse("a=")->value, "");
  // Whitespace around the value is trimmed, so a tab alone leaves it empty.
  EXPECT_EQ(RawCookie::parse("a=\t")->value, "");
}

struct SetCookieCase {
  const char* in;
  const char* out;
};

// The order, read from the last case: name=value, HttpOnly, SameSite, Partitioned, Secure, Path,
// Domain, Max-Age, Expires.
TEST(RawCookie, set_cookie_form_follows_the_fixed_order) {
  const SetCookieCase cases[] = {
      {"a=b", "a=b"},
      {"a=b; Secure; HttpOnly", "a=b; HttpOnly; Secure"},
      {"a=b; SameSite=Strict", "a=b; SameSite=Strict"},
      {"a=b; samesite=none", "a=b; SameSite=None; Secure"},      // None implies Secure
      {"a=b; Partitioned", "a=b; Partitioned; Secure"},          // so does Partitioned
      {"a=b; Secure; SameSite=None", "a=b; SameSite=None; Secure"},
      {"a=b; Domain=.example.com; Path=/", "a=b; Path=/; Domain=example.com"},  // one "." removed
      {"a=b; Domain=..example.com", "a=b; Domain=.example.com"},
      {"a=b; expires=Sun Nov  6 08:49:37 1994; max-age=7", "a=b; Max-Age=7; Expires=Sun, 06 Nov 1994 08:49:37 GMT"},
      {"é=ü \"q\"; HttpOnly", "é=ü \"q\"; HttpOnly"},
      {"a=b; Expires=Sat, 01 Jan 2000 00:00:00 GMT; Path=/x; Domain=x.org; Max-Age=1; Partitioned; SameSite=Lax; HttpOnly",
       "a=b; HttpOnly; SameSite=Lax; Partitioned; Secure; Path=/x; Domain=x.org; Max-Age=1; Expires=Sat, 01 Jan 2000 00:00:00 GMT"},
  };
  for (const auto& c : cases) {
    // Each case parses first, so to_set_cookie is checked on what the parser keeps, not on the
    // input text.
    auto parsed = RawCookie::parse(c.in);
    ASSERT_TRUE(parsed.has_value()) << c.in;
    EXPECT_EQ(parsed->to_set_cookie(), c.out) << c.in;
  }
}

}  // namespace
}  // namespace qb::net
