// The same-folder rule and a folder's display name: path components as written, nothing
// resolved against the disk.
#include <gtest/gtest.h>

#include "case_name.hpp"
#include "documents/folders.hpp"

namespace qb::documents {
namespace {

// One same_folder pair with its expected verdict. The name becomes the case suffix.
struct SameCase {
  const char* name;
  const char* a;
  const char* b;
  bool same;
};

class SameFolder : public ::testing::TestWithParam<SameCase> {};

TEST_P(SameFolder, compares_component_lists) {
  const auto& c = GetParam();
  EXPECT_EQ(same_folder(c.a, c.b), c.same) << c.a << " vs " << c.b;
  // Both argument orders are checked, so a rule that tidied only one side would fail here.
  EXPECT_EQ(same_folder(c.b, c.a), c.same) << "the rule is symmetric";
}

// Paths compare as component lists. Repeated slashes, trailing slashes and dots drop out, except
// the leading dot of a relative path. "..", letter case, Unicode form and a leading root stay
// significant, so "/a/b/../c" differs from "/a/c" and "" differs from "/".
INSTANTIATE_TEST_SUITE_P(
    Rule, SameFolder,
    ::testing::Values(SameCase{"trailing_slash", "/x/y/", "/x/y", true},
                      SameCase{"repeated_slash_and_dot", "/Users//me/./Documents", "/Users/me/Documents/", true},
                      SameCase{"letter_case_matters", "/X/Y", "/x/y", false},
                      SameCase{"dotdot_is_not_folded", "/a/b/../c", "/a/c", false},
                      SameCase{"dotdot_stays_a_component", "/a/../b", "/a/../b/", true},
                      SameCase{"root_differs_from_relative", "/a", "a", false},
                      SameCase{"leading_dot_of_a_relative_path_stays", "./a", "a", false},
                      SameCase{"inner_dot_of_a_relative_path_goes", "a/./b", "a/b", true},
                      SameCase{"dot_after_root_goes", "/./a", "/a", true},
                      SameCase{"root_forms", "//", "/", true},
                      SameCase{"no_unicode_normalisation", "/caf\xC3\xA9", "/cafe\xCC\x81", false},
                      SameCase{"non_utf8_bytes_compare_as_bytes", "/a\xFF/", "/a\xFF", true},
                      SameCase{"empty_paths", "", "", true},
                      SameCase{"empty_is_not_root", "", "/", false}),
    [](const auto& info) { return testing::case_name(info.param.name); });

TEST(DisplayName, is_the_last_name_component_or_else_the_whole_path) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {{"/home/me/Documents", "Documents"}, {"/home/me/Documents/", "Documents"},
               {"/home/me/Documents/.", "Documents"}, {"/", "/"}, {"/a/..", "/a/.."}, {".", "."},
               {"relative/dir", "dir"}, {"", ""}};
  // A trailing slash or dot is skipped to reach the last name. When no name is left, as with "/",
  // "." or "/a/..", the whole path is returned.
  for (const auto& c : cases) EXPECT_EQ(display_name(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace qb::documents
