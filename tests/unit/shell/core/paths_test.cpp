// The data-directory and Downloads rules, as values: no environment is touched except in the
// one test that reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/core/paths.hpp"

namespace qb::shell::core {
namespace {

// Appended as the last part of each data directory below.
constexpr const char* kId = "com.quillbox.desktop";
using Opt = std::optional<std::string>;

struct DataDirCase {
  const char* name;
  HomeSources sources;
  Opt expected;
};

class DataDirRule : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(DataDirRule, picks_the_directory_the_rule_names) {
  EXPECT_EQ(app_data_dir_for(GetParam().sources, kId), GetParam().expected);
}

// An XDG_DATA_HOME is used only when absolute, with no doubled slash. Otherwise a non-empty HOME,
// and then the account's home, gets ".local/share/" and the id. With none, there is no directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataDirRule,
    ::testing::Values(
        DataDirCase{"xdg_absolute_wins_over_home", {"/data/xdg", "/home/ann", "/home/acct"},
                    "/data/xdg/com.quillbox.desktop"},
        DataDirCase{"xdg_with_trailing_slash", {"/data/xdg/", "/home/ann", std::nullopt},
                    "/data/xdg/com.quillbox.desktop"},
        DataDirCase{"xdg_absolute_needs_no_home", {"/data/xdg", std::nullopt, std::nullopt},
                    "/data/xdg/com.quillbox.desktop"},
        DataDirCase{"xdg_empty_falls_back_to_home", {"", "/home/ann", "/home/acct"},
                    "/home/ann/.local/share/com.quillbox.desktop"},
        DataDirCase{"xdg_relative_falls_back_to_home", {"rel/data", "/home/ann", "/home/acct"},
                    "/home/ann/.local/share/com.quillbox.desktop"},
        DataDirCase{"xdg_unset_uses_home", {std::nullopt, "/home/ann", "/home/acct"},
                    "/home/ann/.local/share/com.quillbox.desktop"},
        DataDirCase{"home_empty_uses_account", {std::nullopt, "", "/home/acct"},
                    "/home/acct/.local/share/com.quillbox.desktop"},
        DataDirCase{"home_unset_uses_account", {std::nullopt, std::nullopt, "/home/acct"},
                    "/home/acct/.local/share/com.quillbox.desktop"},
        DataDirCase{"no_home_at_all_gives_none", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
        DataDirCase{"relative_xdg_and_no_home_gives_none", {"rel", "", std::nullopt}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadDir, prefers_the_xdg_user_directory) {
  // A download directory that is set is returned as it is, non-ASCII characters included.
  EXPECT_EQ(download_dir_for(Opt("/home/ann/Téléchargements"), {std::nullopt, "/home/ann", std::nullopt}),
            "/home/ann/Téléchargements");
}

TEST(DownloadDir, falls_back_to_downloads_in_home) {
  EXPECT_EQ(download_dir_for(std::nullopt, {std::nullopt, "/home/ann", "/home/acct"}), "/home/ann/Downloads");
  // An empty HOME is passed over for the account's home, as with the data directory.
  EXPECT_EQ(download_dir_for(Opt(""), {std::nullopt, "", "/home/acct"}), "/home/acct/Downloads");
}

TEST(DownloadDir, none_without_any_home) {
  EXPECT_EQ(download_dir_for(std::nullopt, {}), std::nullopt);
}

// Restores one variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied, since setenv may reuse the memory getenv pointed to.
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value means the variable is unset for the test.
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    // Restores the earlier value, or unsets it if it was unset before.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  Opt old_;
};

TEST(HomeSources, reads_the_variables_as_set_and_tells_unset_from_empty) {
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  // An empty HOME, unlike an unset one, must come back as an empty string.
  ScopedEnv home("HOME", "");
  auto sources = home_sources_from_environment();
  EXPECT_EQ(sources.xdg_data_home, std::nullopt);
  EXPECT_EQ(sources.home, Opt(""));
  // The account record of whoever runs the tests has a home directory.
  ASSERT_TRUE(sources.account_home.has_value());
  // With XDG unset and HOME empty, the rule falls through to the account's home.
  EXPECT_EQ(app_data_dir_for(sources, kId), *sources.account_home + "/.local/share/com.quillbox.desktop");
}

}  // namespace
}  // namespace qb::shell::core
