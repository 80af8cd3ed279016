/*
 * Tests that env_url reads an address from an environment variable, falling back to a default with
 * a warning unless the value is an absolute http(s) URL, and that the page addresses are joined
 * onto their origins. Each parameterised case sets or clears QB_TEST_ORIGIN, captures the config
 * log while it runs, and checks both the returned URL and the exact log line.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <sstream>

#include "config.hpp"
#include "log_capture.hpp"

namespace {

// One env_url scenario. Its name becomes the gtest case suffix, so it must stay a valid
// identifier.
struct EnvUrlCase {
  const char* name;
  const char* value;  // nullptr: unset
  const char* expected;
  const char* logged;  // the expected line, or "" for none
};

class EnvUrl : public ::testing::TestWithParam<EnvUrlCase> {};

TEST_P(EnvUrl, accepts_absolute_http_addresses_and_falls_back_otherwise) {
  const auto& c = GetParam();
  // The capture must exist before env_url runs or its line is missed, and being scoped to the case
  // it keeps lines from leaking between cases.
  qb::testing::LogCapture capture("quillbox_desktop_lib::config");
  if (c.value) setenv("QB_TEST_ORIGIN", c.value, 1);
  else unsetenv("QB_TEST_ORIGIN");
  EXPECT_EQ(qb::config::env_url("QB_TEST_ORIGIN", "https://default.example"), c.expected);
  EXPECT_EQ(capture.text(), std::string(c.logged));
  // This clears the variable after the checks as well, because a failed EXPECT does not end the
  // case and a leftover value would reach later tests.
  unsetenv("QB_TEST_ORIGIN");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvUrl,
    ::testing::Values(
        EnvUrlCase{"unset", nullptr, "https://default.example", ""},
        EnvUrlCase{"trimmed_and_trailing_slashes_removed", "  https://a.example///  ", "https://a.example",
                   "info [config] QB_TEST_ORIGIN = https://a.example\n"},
        EnvUrlCase{"only_blanks", "   ", "https://default.example",
                   "warning [config] QB_TEST_ORIGIN=    is not an absolute http(s) URL; using https://default.example\n"},
        EnvUrlCase{"only_slashes", "///", "https://default.example",
                   "warning [config] QB_TEST_ORIGIN=/// is not an absolute http(s) URL; using https://default.example\n"},
        EnvUrlCase{"no_scheme", "example.com", "https://default.example",
                   "warning [config] QB_TEST_ORIGIN=example.com is not an absolute http(s) URL; using https://default.example\n"},
        EnvUrlCase{"ftp_scheme", "ftp://example.com", "https://default.example",
                   "warning [config] QB_TEST_ORIGIN=ftp://example.com is not an absolute http(s) URL; using https://default.example\n"},
        EnvUrlCase{"path_kept_without_slash", "https://a.example/base/", "https://a.example/base",
                   "info [config] QB_TEST_ORIGIN = https://a.example/base\n"},
        EnvUrlCase{"upper_case_lowered", "HTTPS://A.Example", "https://a.example", "info [config] QB_TEST_ORIGIN = HTTPS://A.Example\n"},
        EnvUrlCase{"default_port_dropped", "HTTP://127.0.0.5:80/", "http://127.0.0.5",
                   "info [config] QB_TEST_ORIGIN = HTTP://127.0.0.5:80\n"},
        EnvUrlCase{"https_default_port_dropped", "https://Editor.Example:443", "https://editor.example",
                   "info [config] QB_TEST_ORIGIN = https://Editor.Example:443\n"},
        EnvUrlCase{"other_port_and_path_kept", "https://a.example:8443/Base/", "https://a.example:8443/Base",
                   "info [config] QB_TEST_ORIGIN = https://a.example:8443/Base\n"},
        EnvUrlCase{"ip_and_port", "http://127.0.0.1:8080", "http://127.0.0.1:8080",
                   "info [config] QB_TEST_ORIGIN = http://127.0.0.1:8080\n"},
        EnvUrlCase{"inner_blank_dropped", "https://a.example /", "https://a.example",
                   "info [config] QB_TEST_ORIGIN = https://a.example \n"},
        EnvUrlCase{"not_utf8", "\xff\xfe", "https://default.example", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The two origins differ in host, so each result shows which origin it was joined onto, with the
// path appended as plain text.
TEST(Addresses, are_joined_as_text_on_the_origins) {
  EXPECT_EQ(qb::config::site_home_url(), "http://127.0.0.1:9/en");
  EXPECT_EQ(qb::config::editor_document_url("abc"), "http://localhost:9/en/abc");
}

}  // namespace
