// The peer cookie cases: Set-Cookie headers answered to one address, the Cookie header sent
// to another, at the store's API with a fixed clock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

#include "net/cookie_store.hpp"
#include "peer_data.hpp"

namespace qb::net {
namespace {

struct PeerCase {
  std::string name;
  std::string request_url;
  std::vector<std::string> set_cookie;
  std::string result_url;
  std::string expected_cookie;
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

std::vector<PeerCase> load_cases() {
  std::ifstream in(qb::testing::peer_data_path("cookie-cases.json"));
  auto doc = nlohmann::json::parse(in, nullptr, false);
  std::vector<PeerCase> cases;
  if (!doc.is_array()) return cases;
  for (const auto& c : doc) {
    cases.push_back({c["name"], c["request_url"], c["set_cookie"].get<std::vector<std::string>>(), c["result_url"],
                     c["expected_cookie"]});
  }
  return cases;
}

// Cases where this store answers otherwise than the file, on purpose.
const std::map<std::string, std::pair<std::string, std::string>> kDeviations = {
    // A cookie holding a control character is refused whole (it could not travel in a
    // Cookie header); the file expects the value cut at the character. Disabled upstream.
    {"disabled-chromium0022", {"", "NUL in the value"}},
    {"disabled-chromium0023", {"", "CR in the value"}},
    // Paths are compared as sent, without percent-decoding ("f%6Fo" is not "foo").
    // Disabled upstream.
    {"disabled-path0029", {"", "percent-encoded request path"}},
};

// Any instant between 2007-08-07T08:04:19Z and 2019-08-07T08:04:19Z holds every case.
SysSeconds fixed_now() { return std::chrono::sys_days(std::chrono::year(2012) / 3 / 14) + std::chrono::hours(12); }

class PeerCookieCase : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerCookieCase, cookie_header_is_the_expected_one) {
  const PeerCase& c = GetParam();
  CookieStore store(fixed_now);
  auto request = parse_url(c.request_url);
  auto result = parse_url(c.result_url);
  ASSERT_TRUE(request && result);
  for (const auto& header : c.set_cookie) store.store_response_cookie(header, *request);
  std::string want = c.expected_cookie;
  if (auto d = kDeviations.find(c.name); d != kDeviations.end()) want = d->second.first;
  EXPECT_EQ(store.cookie_header(*result), want) << c.name;
}

INSTANTIATE_TEST_SUITE_P(CookieCases, PeerCookieCase, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<PeerCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// Without the peer data there are no cases to instantiate; the next test says so in one line.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PeerCookieCase);

TEST(PeerCookieCases, the_whole_file_is_read) {
  QB_REQUIRE_PEER_FILE("cookie-cases.json");
  EXPECT_EQ(load_cases().size(), 222u);
}

}  // namespace
}  // namespace qb::net
