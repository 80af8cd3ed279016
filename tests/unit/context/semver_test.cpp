/*
 * Checks parse_semver against Semantic Versioning 2.0.0. Each accepted text must give back its
 * three numbers, its pre-release and build strings, and print back unchanged through str(). Each
 * rejected text must fail with a non-empty error.
 */
#include <gtest/gtest.h>

#include "context/semver.hpp"

namespace qb::context {
namespace {

// One accepted input and the parts it must split into. An empty pre or build means the text has no
// such section.
struct Valid {
  const char* text;
  std::uint64_t major, minor, patch;
  const char* pre;
  const char* build;
};

TEST(SemVer, accepts_every_form_of_semantic_versioning_2) {
  const Valid cases[] = {
      {"0.1.0", 0, 1, 0, "", ""},
      {"1.2.3", 1, 2, 3, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x.7.z.92", 1, 0, 0, "x.7.z.92", ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0-alpha+001", 1, 0, 0, "alpha", "001"},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0+21AF26D3---117B344092BD", 1, 0, 0, "", "21AF26D3---117B344092BD"},
      {"1.0.0-0A.is.legal", 1, 0, 0, "0A.is.legal", ""},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    // The exact original text must come back from str(), so parsing keeps the pre-release and
    // build strings verbatim.
    EXPECT_EQ(v->str(), c.text);
  }
}

TEST(SemVer, rejects_what_semantic_versioning_2_rejects) {
  const char* cases[] = {
      "", "1", "1.2", "1.2.3.4", "01.1.1", "1.01.1", "1.1.01", "v1.2.3", " 1.2.3", "1.2.3 ",
      "1.2.3-", "1.2.3+", "1.2.3-+", "1.2.3-alpha..1", "1.2.3-alpha.", "1.2.3-01", "1.2.3-alpha.01",
      "1.2.3-alpha_beta", "1.2.3+build..1", "1.2.3+b@d", "-1.2.3", "1.-2.3", "1..3", "a.b.c",
      "18446744073709551616.0.0", "1.2.3-ä",
  };
  for (const char* text : cases) {
    auto v = parse_semver(text);
    EXPECT_FALSE(v) << '"' << text << "\" was accepted";
    // Reading error() is only valid on a failed result, so it is checked only when the parse was
    // refused.
    if (!v) {
      EXPECT_FALSE(v.error().empty()) << text;
    }
  }
}

// Numeric pre-release parts may not have leading zeros ("1.2.3-01" is rejected above). Build
// metadata such as "007" is not held to that rule.
TEST(SemVer, build_metadata_may_have_leading_zeros_and_hyphens_after_the_first) {
  auto v = parse_semver("1.0.0-rc-1+build-007");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pre, "rc-1");
  EXPECT_EQ(v->build, "build-007");
}

}  // namespace
}  // namespace qb::context
