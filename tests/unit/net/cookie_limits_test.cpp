// The store's limits: 50 cookies a domain, 3,000 in all, 4,096 bytes of name and value; what
// goes first when they are passed, the one log line per answer, and cookies.json read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "log_capture.hpp"
#include "net/cookie_jar.hpp"
#include "net/cookie_store.hpp"

namespace qb::net {
namespace {

using namespace std::chrono;

// A store with a clock the case moves by hand, and short ways to fill it.
struct Filled {
  // A shared_ptr lets the store's clock lambda and advance() share one instant. Moving the time
  // here moves what the store sees.
  std::shared_ptr<SysSeconds> t = std::make_shared<SysSeconds>(sys_days(year(2024) / 5 / 1) + hours(10));
  // The init-capture copies the shared_ptr, so the lambda stays valid as long as the store holds
  // it.
  CookieStore store{[t = t] { return *t; }};

  void set(const std::string& host, const std::string& set_cookie) {
    // Each cookie is set from the root of an https host, making it host-only with path "/" unless
    // the attributes say otherwise.
    store.store_response_cookie(set_cookie, *parse_url("https://" + host + "/"));
  }
  // `count` cookies named prefix0, prefix1, … from `host`.
  void many(const std::string& host, const std::string& prefix, int count, const std::string& attributes = "") {
    for (int i = 0; i < count; ++i) set(host, prefix + std::to_string(i) + "=v" + attributes);
  }
  void advance(seconds s) { *t += s; }
  bool holds(const std::string& name_value) const {
    return std::ranges::any_of(store.all(), [&](const StoredCookie& c) { return c.raw.name + "=" + c.raw.value == name_value; });
  }
};

struct LimitCase {
  const char* name;
  std::function<void(Filled&)> fill;
  std::size_t size;
  std::vector<std::string> kept;  // "name=value" still stored
  std::vector<std::string> gone;  // "name=value" no longer stored
  // dropped is what dropped_over_limits() reports. The cases below show that removing expired
  // cookies does not add to it.
  std::size_t dropped;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

// A one-byte name plus this value is exactly 4,096 bytes, with the '=' not counted.
const std::string kBig(4095, 'v');  // with a one-byte name: 4,096 bytes

const LimitCase kLimitCases[] = {
    {"the 51st cookie of a domain evicts that domain's oldest",
     [](Filled& f) {
       // b.example's cookie must survive, since a.example's 51st cookie evicts only within its own
       // domain.
       f.set("b.example", "other=v");
       f.many("a.example", "a", 51);
     },
     51, {"other=v", "a1=v", "a50=v"}, {"a0=v"}, 1},
    {"the 3,001st cookie in all evicts the oldest overall",
     [](Filled& f) {
       // 60 domains of 50 fill the 3,000 total exactly. The next cookie evicts d0-0, the oldest of
       // all.
       for (int d = 0; d < 60; ++d) f.many("d" + std::to_string(d) + ".example", "d" + std::to_string(d) + "-", 50);
       f.set("new.example", "new=v");
     },
     3000, {"d0-1=v", "d59-49=v", "new=v"}, {"d0-0=v"}, 1},
    {"4,096 bytes of name and value are kept, 4,097 are ignored, not cut",
     [](Filled& f) {
       f.set("a.example", "x=" + kBig);
       // "yy" plus kBig is 4,097 bytes. It is refused whole: neither it nor a one-byte-shorter cut
       // is stored.
       f.set("a.example", "yy=" + kBig);
     },
     1, {"x=" + kBig}, {"yy=" + kBig, "yy=" + kBig.substr(1)}, 1},
    {"a value too large leaves the cookie it would replace",
     [](Filled& f) {
       f.set("a.example", "x=small");
       // "v" plus kBig is a 4,097-byte value for x. Refusing it leaves the stored x=small in
       // place.
       f.set("a.example", "x=v" + kBig);
     },
     1, {"x=small"}, {}, 1},
    {"a replaced cookie is counted once and stays as old as it was",
     [](Filled& f) {
       f.many("a.example", "a", 50);
       // Replacing a0 five times adds no cookies and keeps a0's original creation time. So last=v
       // evicts a0, now holding new4, as the oldest.
       for (int i = 0; i < 5; ++i) f.set("a.example", "a0=new" + std::to_string(i));
       f.set("a.example", "last=v");
     },
     50, {"a1=v", "last=v"}, {"a0=new4"}, 1},
    {"an expired cookie of the domain goes before the oldest",
     [](Filled& f) {
       f.many("a.example", "a", 49);
       f.set("a.example", "brief=v; Max-Age=10");
       // Ten seconds reach Max-Age=10, so brief has expired. It is removed before a0, and being
       // expired it is not counted as dropped.
       f.advance(seconds(10));
       f.set("a.example", "last=v");
     },
     50, {"a0=v", "last=v"}, {"brief=v"}, 0},
    {"expired cookies anywhere go before the oldest overall",
     [](Filled& f) {
       for (int d = 0; d < 59; ++d) f.many("d" + std::to_string(d) + ".example", "d" + std::to_string(d) + "-", 50);
       f.many("x.example", "x", 50, "; Max-Age=60");
       // After 60 seconds all 50 x cookies have expired. The new cookie clears all of them,
       // leaving 2,950 plus 1.
       f.advance(seconds(60));
       f.set("new.example", "new=v");
     },
     2951, {"d0-0=v", "new=v"}, {"x0=v", "x49=v"}, 0},
    {"a Domain cookie counts for its domain, not for the host that set it",
     [](Filled& f) {
       f.many("www.example.com", "h", 50);
       f.many("www.example.com", "d", 50, "; Domain=example.com");
     },
     100, {"h0=v", "d0=v"}, {}, 0},
};

class CookieLimitCase : public ::testing::TestWithParam<LimitCase> {};

TEST_P(CookieLimitCase, keeps_what_the_limits_allow) {
  const LimitCase& c = GetParam();
  Filled f;
  c.fill(f);
  EXPECT_EQ(f.store.size(), c.size);
  for (const auto& nv : c.kept) EXPECT_TRUE(f.holds(nv)) << nv.substr(0, 40);
  for (const auto& nv : c.gone) EXPECT_FALSE(f.holds(nv)) << nv.substr(0, 40);
  EXPECT_EQ(f.store.dropped_over_limits(), c.dropped);
}

INSTANTIATE_TEST_SUITE_P(CookieStore, CookieLimitCase, ::testing::ValuesIn(kLimitCases));

// Of 10,000 cookies for one domain, the newest 50 remain. The header lists them oldest first, and
// 9,950 are counted as dropped.
TEST(CookieStore, a_flood_keeps_the_newest_fifty_in_creation_order) {
  Filled f;
  f.many("a.example", "a", 10000);
  std::string want;
  for (int i = 9950; i < 10000; ++i) want += (want.empty() ? "a" : "; a") + std::to_string(i) + "=v";
  EXPECT_EQ(f.store.cookie_header(*parse_url("https://a.example/")), want);
  EXPECT_EQ(f.store.dropped_over_limits(), 9950u);
}

std::vector<std::string> set_cookies(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i) + "=v");
  return out;
}

// store_set_cookies logs one warning per call that lost cookies. The count is the total dropped in
// that call.
TEST(CookieJar, logs_one_line_per_answer_that_lost_cookies) {
  qb::testing::LogCapture log{"quillbox_desktop_lib"};
  CookieJar jar;
  jar.store_set_cookies(set_cookies("a", 10000), "https://a.example/flood");
  // One cookie too large, and one that pushes out the oldest of the fifty left.
  jar.store_set_cookies({"b=" + std::string(5000, 'v'), "c=1"}, "https://a.example/big");
  jar.store_set_cookies(set_cookies("d", 50), "https://d.example/");  // within the limits: no line
  EXPECT_EQ(log.text(),
            "warning [cookies] dropped 9950 cookies from https://a.example/flood: over the limits of the cookie store\n"
            "warning [cookies] dropped 2 cookies from https://a.example/big: over the limits of the cookie store\n");
}

std::string host_record(const std::string& raw) {
  return R"({"raw_cookie": ")" + raw + R"(", "path": ["/", true], "domain": {"HostOnly": "a.example"}, "expires": "SessionEnd"})";
}

TEST(CookiesJson, a_file_over_the_limits_loads_as_the_store_would_have_kept_it) {
  // The first record, at 4,104 bytes, is skipped as too large. The 10,000 that follow are cut to
  // the newest 50 as the store would do.
  std::string text = "[" + host_record("big=" + std::string(4100, 'v'));
  for (int i = 0; i < 10000; ++i) text += "," + host_record("c" + std::to_string(i) + "=v");
  text += "]";
  auto store = from_cookies_json(text);
  ASSERT_TRUE(store.has_value()) << store.error();
  ASSERT_EQ(store->size(), CookieLimits::per_domain);
  EXPECT_EQ(store->all().front().raw.name, "c9950");  // later records are the newer
  EXPECT_EQ(store->all().back().raw.name, "c9999");
}

}  // namespace
}  // namespace qb::net
