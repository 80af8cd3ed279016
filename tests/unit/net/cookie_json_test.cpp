// cookies.json: the writer's exact bytes, the reader's rules, and hostile files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "net/cookie_store.hpp"

namespace qb::net {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

// A fixed clock, 2024-05-01 10:00 UTC. later() is 3,650 days on, past every expiry in these cases.
const SysSeconds kNow = sys_days(year(2024) / 5 / 1) + hours(10);
SysSeconds now() { return kNow; }
SysSeconds later() { return kNow + days(3650); }

// The file is read in binary mode so the writer's output can be compared byte for byte, including
// line endings.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(QB_SOURCE_DIR) + "/tests/unit/net/fixtures/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds a StoredCookie directly with a chosen domain kind and path flag, bypassing Set-Cookie
// parsing. It expires 2030-01-01, so it counts as persistent. The dereference assumes raw parses.
StoredCookie record(const char* raw, DomainKind kind, bool path_from_attr) {
  StoredCookie c;
  c.raw = *RawCookie::parse(raw);
  c.path = "/";
  c.path_from_attr = path_from_attr;
  c.domain_kind = kind;
  c.expires = sys_days(year(2030) / 1 / 1);
  return c;
}

// The store that the fixture file describes.
CookieStore sample_store() {
  CookieStore store(now);
  auto from = *parse_url("https://app.example.com/account/login");
  store.store_response_cookie("sid=abc123; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=3600", from);
  store.store_response_cookie("XSRF-TOKEN=eyJ%3D%3D; Domain=.Example.com; Expires=Thu, 02 May 2024 10:00:00 GMT", from);
  // The value holds non-ASCII text, quotes and a backslash, which the JSON writer must escape and
  // the reader restore.
  store.store_response_cookie(R"(name=Zoë "quoted" \ back; SameSite=None; Partitioned; Max-Age=60; Expires=Fri, 01 Jan 2100 00:00:00 GMT)", from);
  store.store_response_cookie("tmp=1", from);             // a session cookie: not written
  store.store_response_cookie("old=1; Max-Age=0", from);  // expired on arrival
  // legacy and blank are inserted directly so their NotPresent and Empty domain kinds appear in
  // the file.
  store.insert(record("legacy=1", DomainKind::NotPresent, true));
  store.insert(record("blank=2", DomainKind::Empty, false));
  return store;
}

TEST(CookiesJson, writer_matches_the_hand_written_file_byte_for_byte) {
  EXPECT_EQ(to_cookies_json(sample_store()), read_fixture("cookies_expected.json"));
}

// Five cookies survive the round trip: sid, XSRF-TOKEN, name, legacy and blank. tmp is
// session-only and old expired on arrival.
TEST(CookiesJson, round_trip_keeps_every_persistent_cookie) {
  auto store = sample_store();
  auto text = to_cookies_json(store);
  auto back = from_cookies_json(text, now);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->size(), 5u);
  // Writing the loaded store again must give the same bytes, so nothing is lost or reordered.
  EXPECT_EQ(to_cookies_json(*back), text);
  // The session cookie "tmp" stays behind; the rest match as before.
  EXPECT_EQ(back->cookie_header(*parse_url("https://app.example.com/account/x")),
            R"(XSRF-TOKEN=eyJ%3D%3D; name=Zoë "quoted" \ back; sid=abc123)");
  EXPECT_EQ(back->cookie_header(*parse_url("https://www.example.com/account")), "XSRF-TOKEN=eyJ%3D%3D");
  // Over plain http at "/", the /account cookies do not match the path and sid is Secure, so the
  // header is empty.
  EXPECT_EQ(back->cookie_header(*parse_url("http://app.example.com/")), "");
}

TEST(CookiesJson, jar_without_persistent_cookies_is_an_empty_array) {
  CookieStore store(now);
  store.store_response_cookie("a=1", *parse_url("https://example.com/"));
  // Session cookies are never written, so a jar holding only them gives the same "[]\n" as an
  // empty jar.
  EXPECT_EQ(to_cookies_json(store), "[]\n");
  EXPECT_EQ(to_cookies_json(CookieStore(now)), "[]\n");
  auto empty = from_cookies_json("[]", now);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 0u);
}

TEST(CookiesJson, max_age_cookie_is_saved_with_its_instant_and_expires_on_a_later_start) {
  CookieStore store(now);
  store.store_response_cookie("m=1; Max-Age=7200", *parse_url("https://example.com/"));
  auto text = to_cookies_json(store);
  EXPECT_THAT(text, HasSubstr(R"("raw_cookie": "m=1; Max-Age=7200")"));
  // Max-Age=7200 at 10:00 is saved as the instant 12:00:00Z, while raw_cookie keeps the original
  // text.
  EXPECT_THAT(text, HasSubstr(R"("AtUtc": "2024-05-01T12:00:00Z")"));
  EXPECT_EQ(from_cookies_json(text, now)->size(), 1u);
  EXPECT_EQ(from_cookies_json(text, later)->size(), 0u);  // the instant decides, not Max-Age
}

std::string record_text(const std::string& raw, const std::string& domain, const std::string& expires,
                        const std::string& path = R"(["/", true])") {
  return R"({"raw_cookie": ")" + raw + R"(", "path": )" + path + R"(, "domain": )" + domain + R"(, "expires": )" + expires + "}";
}

// Two records for a, same host and path: the later one replaces the earlier, even though the
// earlier would have lived until 2030.
TEST(CookiesJson, reader_drops_expired_records_and_keeps_the_later_duplicate) {
  const std::string host = R"({"HostOnly": "example.com"})";
  // gone expires exactly at now(), and an expiry equal to the clock already counts as expired.
  const std::string text = "[" + record_text("a=first", host, R"({"AtUtc": "2030-01-01T00:00:00Z"})") + "," +
                           record_text("gone=1", host, R"({"AtUtc": "2024-05-01T10:00:00Z"})") + "," +
                           record_text("a=second", host, R"("SessionEnd")") + "]";
  auto store = from_cookies_json(text, now);
  ASSERT_TRUE(store.has_value()) << store.error();
  ASSERT_EQ(store->size(), 1u);
  EXPECT_EQ(store->all()[0].raw.value, "second");
  EXPECT_FALSE(store->all()[0].persistent());
}

TEST(CookiesJson, reader_takes_members_in_any_order_arrays_and_extra_members) {
  // Object records may list members in any order and carry unknown members such as "extra". Array
  // records hold exactly raw_cookie, path, domain and expires in that order.
  const std::string text = R"([
    {"expires": "SessionEnd", "extra": [1, {"x": null}], "domain": {"Suffix": "Example.COM"}, "path": ["/p", false], "raw_cookie": "a=1; Domain=example.com"},
    ["b=2", ["/", true], "NotPresent", {"AtUtc": "2030-01-01T00:00:00Z"}],
    ["c=3", ["/", true], "Empty", "SessionEnd"]
  ])";
  auto store = from_cookies_json(text, now);
  ASSERT_TRUE(store.has_value()) << store.error();
  ASSERT_EQ(store->size(), 3u);
  EXPECT_EQ(store->all()[0].domain_kind, DomainKind::Suffix);
  // The Suffix domain "Example.COM" is stored lower-cased.
  EXPECT_EQ(store->all()[0].domain, "example.com");
  EXPECT_EQ(store->all()[0].path, "/p");
  EXPECT_EQ(store->all()[1].domain_kind, DomainKind::NotPresent);
  EXPECT_EQ(store->all()[2].domain_kind, DomainKind::Empty);
  EXPECT_EQ(store->cookie_header(*parse_url("https://www.example.com/p")), "a=1");
}

struct HostileCase {
  std::string name;
  std::string text;
  std::string error;  // a part of the error text
};

// Any bad record, even after a valid one as in "[ok, 5]", rejects the whole file. Nothing partly
// loaded is returned.
TEST(CookiesJson, bad_files_fail_as_a_whole_with_a_reason) {
  const std::string ok = record_text("a=1", R"("NotPresent")", R"("SessionEnd")");
  // The cases include invalid and overlong UTF-8, and fields that are missing, repeated or of the
  // wrong type. Others nest 100,000 levels deep, leave a million braces unclosed, or hold a number
  // beyond any double.
  const HostileCase cases[] = {
      {"not utf-8", "[\"\xff\"]", "stream did not contain valid UTF-8"},
      {"overlong utf-8", "[\"\xc0\xaf\"]", "stream did not contain valid UTF-8"},
      {"not json", "cookies", "not valid JSON"},
      {"empty file", "", "not valid JSON"},
      {"truncated", "[" + ok, "not valid JSON"},
      {"not an array", "{}", "must hold a JSON array"},
      {"record is a number", "[" + ok + ", 5]", "object or an array of four values"},
      {"short array record", R"([["a=1", ["/", true], "Empty"]])", "object or an array of four values"},
      {"missing raw_cookie", "[" + ok + R"(, {"path": ["/", true], "domain": "Empty", "expires": "SessionEnd"}])",
       "missing field `raw_cookie`"},
      {"missing expires", R"([{"raw_cookie": "a=1", "path": ["/", true], "domain": "Empty"}])", "missing field `expires`"},
      {"duplicate field", R"([{"raw_cookie": "a=1", "raw_cookie": "b=2", "path": ["/", true], "domain": "Empty", "expires": "SessionEnd"}])",
       "duplicate field `raw_cookie`"},
      {"raw_cookie does not parse", "[" + record_text("novalue", R"("Empty")", R"("SessionEnd")") + "]", "`raw_cookie` does not parse"},
      {"raw_cookie of wrong type", R"([{"raw_cookie": 1, "path": ["/", true], "domain": "Empty", "expires": "SessionEnd"}])", "`raw_cookie` must be a text"},
      {"path of wrong type", "[" + record_text("a=1", R"("Empty")", R"("SessionEnd")", R"(["/", "yes"])") + "]", "`path`"},
      {"unknown domain tag", "[" + record_text("a=1", R"({"Host": "x"})", R"("SessionEnd")") + "]", "`domain`"},
      {"two domain tags", "[" + record_text("a=1", R"({"HostOnly": "x", "Suffix": "x"})", R"("SessionEnd")") + "]", "`domain`"},
      {"bad instant", "[" + record_text("a=1", R"("Empty")", R"({"AtUtc": "2030-01-01"})") + "]", "`expires`"},
      {"expires of wrong type", "[" + record_text("a=1", R"("Empty")", "null") + "]", "`expires`"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), "nests deeper"},
      {"deep nesting unclosed", std::string(1000000, '{'), "not valid JSON"},
      {"huge number", "[1e999999]", "not valid JSON"},
  };
  for (const auto& c : cases) {
    auto store = from_cookies_json(c.text, now);
    ASSERT_FALSE(store.has_value()) << c.name;
    // Only a fragment of the error text is matched, so wording around it may change.
    EXPECT_THAT(store.error(), HasSubstr(c.error)) << c.name;
  }
}

// 20,000 host-only records for one domain pass through the per-domain limit while loading.
TEST(CookiesJson, many_records_load) {
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) {
    if (i) text += ",";
    text += record_text("c" + std::to_string(i) + "=" + std::string(100, 'v'), R"({"HostOnly": "example.com"})", R"("SessionEnd")");
  }
  text += "]";
  auto store = from_cookies_json(text, now);
  ASSERT_TRUE(store.has_value()) << store.error();
  // One domain keeps its 50 newest: the file's last records.
  ASSERT_EQ(store->size(), CookieLimits::per_domain);
  // Later records count as newer, so the 50 kept are c19950 through c19999.
  EXPECT_EQ(store->all().front().raw.name, "c19950");
  EXPECT_EQ(store->all().back().raw.name, "c19999");
}

}  // namespace
}  // namespace qb::net
