/*
 * Checks how qb::log turns a filter directive string into a per-target level, and how it parses
 * the output style setting. The filter is a comma-separated list of parts, each a bare level, a
 * bare target or a target=level pair. level_for then picks the level of the longest target that
 * matches. The parameterized cases name themselves through the lambda given to
 * INSTANTIATE_TEST_SUITE_P, so a failure names its case.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"

namespace {

using spdlog::level::level_enum;
namespace lvl = spdlog::level;

struct FilterCase {
  const char* name;
  // nullptr stands for the setting being absent, which gives the same default as an empty string.
  const char* directives;  // nullptr: unset
  const char* target;
  level_enum expected;
};

class LogFilter : public ::testing::TestWithParam<FilterCase> {};

// A target matches its own name and its "::" children, and the longest match wins.
// "quillbox_desktop_libx" is not a child of "quillbox_desktop_lib", because the match works on
// whole path segments, not on text prefixes.
TEST_P(LogFilter, picks_the_level_of_the_longest_matching_target) {
  const auto& c = GetParam();
  EXPECT_EQ(qb::log::parse_filter(c.directives).level_for(c.target), c.expected)
      << (c.directives ? c.directives : "(unset)") << " / " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFilter,
    ::testing::Values(FilterCase{"unset_is_error", nullptr, "quillbox_desktop_lib", lvl::err},
                      FilterCase{"empty_is_error", "", "quillbox_desktop_lib", lvl::err},
                      FilterCase{"only_separators_is_error", " , ", "quillbox_desktop_lib::auth", lvl::err},
                      FilterCase{"bare_level_for_all", "info", "quillbox_desktop_lib::auth", lvl::info},
                      FilterCase{"target_level", "quillbox_desktop_lib::auth=debug", "quillbox_desktop_lib::auth", lvl::debug},
                      FilterCase{"child_level_not_for_parent", "quillbox_desktop_lib::auth=debug", "quillbox_desktop_lib", lvl::err},
                      FilterCase{"parent_level_for_child", "quillbox_desktop_lib=info", "quillbox_desktop_lib::config", lvl::info},
                      FilterCase{"prefix_is_not_a_parent", "quillbox_desktop_lib=info", "quillbox_desktop_libx", lvl::err},
                      FilterCase{"off_for_the_longest_match", "warn,quillbox_desktop_lib=info,quillbox_desktop_lib::auth=off",
                                 "quillbox_desktop_lib::auth", lvl::off},
                      FilterCase{"default_for_others", "warn,quillbox_desktop_lib=info,quillbox_desktop_lib::auth=off", "other", lvl::warn},
                      FilterCase{"bare_target_is_trace", "quillbox_desktop_lib", "quillbox_desktop_lib::commands", lvl::trace},
                      FilterCase{"invalid_part_skipped", "quillbox_desktop_lib=loud,info", "quillbox_desktop_lib", lvl::info}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogFilter, invalid_parts_are_reported_and_ignored) {
  // "=info" has no target and is refused like an unknown level; the valid "debug" part still sets
  // the default.
  auto f = qb::log::parse_filter("quillbox_desktop_lib=loud,=info,debug");
  // Problems are listed in input order, each part as it was written.
  EXPECT_EQ(f.problems, (std::vector<std::string>{"quillbox_desktop_lib=loud", "=info"}));
  EXPECT_EQ(f.level_for("quillbox_desktop_lib"), lvl::debug);
}

TEST(LogStyle, anything_but_always_or_never_is_auto) {
  using qb::log::Style;
  EXPECT_EQ(qb::log::parse_style("always"), Style::Always);
  EXPECT_EQ(qb::log::parse_style("never"), Style::Never);
  // The match is case-sensitive, so "ALWAYS" falls back to Auto like any other unknown value.
  for (const char* v : {"auto", "ALWAYS", "", "yes"}) EXPECT_EQ(qb::log::parse_style(v), Style::Auto) << v;
  EXPECT_EQ(qb::log::parse_style(nullptr), Style::Auto);
}

}  // namespace
