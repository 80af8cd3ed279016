/*
 * Runs parse_url over a table of inputs, each with the text str() must give back or a null meaning
 * the parse must fail, and then checks the separate parts of an address that has no authority. The
 * table covers scheme and host case, the default port, dot segments, stray blanks, backslashes,
 * percent-encoding, numeric IPv4 hosts, non-ASCII hosts, and schemes without a host.
 */
#include <gtest/gtest.h>

#include "net/url.hpp"

namespace qb::net {
namespace {

// One table row: the raw input and the exact serialised form expected from it.
struct Case {
  const char* input;
  const char* serialised;  // nullptr: the parse fails
};

// The single-number host shows how a plain integer becomes an IPv4 address: 2130706433 is
// 127·16777216 + 1, which gives 127.0.0.1. The first row also shows port 443 dropped for https and
// "/a/./b/../c" reduced to "/a/c".
TEST(ParseUrl, serialises_the_way_browsers_do) {
  const Case cases[] = {
      {"HTTPS://Example.COM:443/a/./b/../c?q=1#f", "https://example.com/a/c?q=1#f"},
      {"  \thttps://exa\nmple.com/x\r\n ", "https://example.com/x"},  // blanks and line breaks
      {"http:\\\\example.com\\a\\b?c\\d", "http://example.com/a/b?c\\d"},  // "\" is "/" before the query
      {"https:example.com/x", "https://example.com/x"},
      {"https:///example.com/x", "https://example.com/x"},
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"https://x/\x01y", "https://x/%01y"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"https://fa\xc3\x9f.example/", "https://xn--fa-hia.example/"},
      {"https://%41.example/", "https://a.example/"},
      {"app://LOCALHOST/login.html", "app://localhost/login.html"},
      {"about:blank", "about:blank"},
      {"data:text/html,<b>x</b>?q#f", "data:text/html,<b>x</b>?q#f"},
      {"mailto:ann@example.com", "mailto:ann@example.com"},
      // Refused, as browsers refuse them.
      {"https://", nullptr},
      {"https://a b/", nullptr},
      {"https://a%20b/", nullptr},
      {"https://a\x01" "b/", nullptr},
      {"https://a|b/", nullptr},
      {"http://256.0.0.1/", nullptr},
      {"http://foo.09/", nullptr},
      {"https://xn--/", nullptr},
      {"example.com/x", nullptr},
      {"1http://x/", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    // The streamed url->str() is evaluated only when the expectation fails, and that happens only
    // when url holds a value, so it never reads an empty result.
    if (c.serialised == nullptr) {
      EXPECT_FALSE(url) << c.input << " gave " << url->str();
    } else {
      // ASSERT ends the test at the first valid input that fails to parse, so str() below is never
      // called on an empty result.
      ASSERT_TRUE(url) << c.input;
      EXPECT_EQ(url->str(), c.serialised) << c.input;
    }
  }
}

// With no "//" after the scheme there is no host, so everything up to "?" is the path, and
// host_key() has nothing to key on.
TEST(ParseUrl, addresses_without_an_authority_have_no_host) {
  auto url = parse_url("about:blank?x#y");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "about");
  EXPECT_EQ(url->host, "");
  EXPECT_EQ(url->path, "blank");
  EXPECT_EQ(url->query, "x");
  EXPECT_EQ(url->fragment, "y");
  EXPECT_EQ(url->host_key(), std::nullopt);
}

}  // namespace
}  // namespace qb::net
