/*
 * Checks qb::text's UTF-8 validation and repair, its ASCII-only case helpers and its trimming of
 * Unicode spaces. The UTF-8 cases are written percent-escaped and turned into raw bytes by
 * percent_decode_bytes before repair, so invalid bytes never appear as literals in the case table.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "base/text.hpp"

namespace {

struct Utf8Case {
  const char* name;
  std::string encoded;  // percent-escaped input
  std::string expected;
};

// Names the case in a failure message instead of dumping its bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Repair : public ::testing::TestWithParam<Utf8Case> {};

// One U+FFFD per maximal invalid subpart.
TEST_P(Utf8Repair, replaces_each_maximal_invalid_subpart_once) {
  const auto& c = GetParam();
  std::string bytes = qb::text::percent_decode_bytes(c.encoded);
  EXPECT_EQ(qb::text::to_valid_utf8(bytes), c.expected);
  // Valid input is exactly input that repair leaves unchanged; this ties is_valid_utf8 to
  // to_valid_utf8 for every case.
  EXPECT_EQ(qb::text::is_valid_utf8(bytes), c.expected == bytes);
}

// The encoded replacement character that the existing comment above names; repair inserts it once
// per invalid subpart.
const std::string R = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Repair,
    ::testing::Values(Utf8Case{"truncated_three_byte_then_ascii", "%E2%82A", R + "A"},
                      Utf8Case{"truncated_four_byte", "%F0%9F%98", R},
                      Utf8Case{"overlong_slash", "%C0%AF", R + R},
                      Utf8Case{"surrogate", "%ED%A0%80", R + R + R},
                      Utf8Case{"lone_continuation", "a%80b", "a" + R + "b"},
                      Utf8Case{"truncated_at_end", "ok%E2%82", "ok" + R},
                      Utf8Case{"past_U_10FFFF", "%F4%90%80%80", R + R + R + R},
                      Utf8Case{"valid_euro_and_emoji", "%E2%82%AC%F0%9F%98%80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      Utf8Case{"plus_and_bad_escape_stay", "a+b%zz%4", "a+b%zz%4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AsciiCase, lowers_only_ascii_letters) {
  // Non-ASCII bytes pass through untouched.
  EXPECT_EQ(qb::text::ascii_lower("AbC.PDF\xC3\x89"), "abc.pdf\xC3\x89");
  EXPECT_TRUE(qb::text::ends_with_ascii_ci("Report.PdF", ".pdf"));
  // A string shorter than the suffix is never a match.
  EXPECT_FALSE(qb::text::ends_with_ascii_ci("pdf", ".pdf"));
}

TEST(UnicodeSpace, trims_both_ends_and_keeps_inner_space) {
  EXPECT_EQ(qb::text::trim_unicode_space("\xE3\x80\x80 a b\t\xC2\xA0"), "a b");
  // A cut-off multibyte sequence is not treated as space and comes back unchanged.
  EXPECT_EQ(qb::text::trim_unicode_space("\xE2\x82"), "\xE2\x82");
}

}  // namespace
