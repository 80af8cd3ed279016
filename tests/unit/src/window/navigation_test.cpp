#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "config.hpp"
#include "fake_shell.hpp"
#include "log_capture.hpp"
#include "url_case_disagreements.hpp"
#include "navigation_names.hpp"
#include "window/navigation.hpp"
#include "peer_data.hpp"

namespace {

using qb::NavigationDecision;
using D = qb::NavigationDecision;

const char* name(D d) { return qb::testing::decision_name(d); }

qb::net::Url url(const std::string& text) {
  auto u = qb::net::parse_url(text);
  EXPECT_TRUE(u) << text;
  return u.value_or(qb::net::Url{});
}

struct Case {
  const char* address;
  D expected;
};

TEST(DecideNavigation, keeps_own_pages_the_editor_and_viewer_pages_and_refuses_the_rest) {
  const std::optional<std::string> site = "quillbox.com", editor = "editor.quillbox.com";
  const Case cases[] = {
      // The application's own pages, whatever their host and path.
      {"app://localhost/loading.html", D::Allow},
      {"app://localhost/login.html", D::Allow},
      {"app://localhost/welcome.html", D::Allow},
      {"app://elsewhere/any/path?x#y", D::Allow},
      {"http://frame.localhost/index.html", D::Allow},
      {"http://frame.localhost:8080/", D::Allow},
      {"https://frame.localhost/index.html", D::Block},  // only http counts as the shell's host
      {"http://sub.frame.localhost/", D::Block},
      // Any page of the editor's host and port, over https or http.
      {"https://editor.quillbox.com/en/3f2a", D::Allow},
      {"http://editor.quillbox.com/anything", D::Allow},
      {"https://EDITOR.Quillbox.com:443/en/1", D::Allow},
      {"https://editor.quillbox.com:8443/en/1", D::Block},
      // The site's viewer pages stay; other site pages go to the browser.
      {"https://quillbox.com/en/web-viewer/1234", D::Allow},
      {"https://quillbox.com/fr/web-viewer/1234", D::Allow},
      {"https://quillbox.com/en/web-viewer", D::Allow},
      {"https://quillbox.com/en/web-viewer/", D::Allow},
      {"https://quillbox.com/en/web-viewer?doc=1#p2", D::Allow},
      {"http://quillbox.com/en/web-viewer/1", D::Allow},
      {"https://quillbox.com/en/account", D::HandOff},
      {"http://quillbox.com/en/account", D::HandOff},
      {"https://quillbox.com/", D::HandOff},
      {"https://quillbox.com/web-viewer", D::HandOff},
      {"https://quillbox.com/en/web-viewer2", D::HandOff},
      {"https://quillbox.com/en/Web-Viewer", D::HandOff},
      {"https://quillbox.com/en/x/web-viewer", D::HandOff},
      {"https://quillbox.com/en/account?next=/en/web-viewer", D::HandOff},
      // Another port of the site's host is another site.
      {"https://quillbox.com:8443/en/account", D::Block},
      {"https://quillbox.com:8443/en/web-viewer/1", D::Block},
      // Other hosts, and addresses without a host.
      {"https://www.quillbox.com/en/account", D::Block},
      {"https://evil.example/en/web-viewer/1", D::Block},
      {"about:blank", D::Block},
      {"data:text/html,<p>hi</p>", D::Block},
      {"javascript:alert(1)", D::Block},
      {"file:///etc/passwd", D::Block},
  };
  for (const auto& c : cases) {
    auto got = qb::decide_navigation(url(c.address), site, editor);
    EXPECT_EQ(got, c.expected) << c.address << ": " << name(got) << ", expected " << name(c.expected);
  }
}

TEST(DecideNavigation, one_host_for_both_origins_keeps_every_page_of_it) {
  const std::optional<std::string> both = "127.0.0.1:8080";
  for (const char* address : {"http://127.0.0.1:8080/en/account", "http://127.0.0.1:8080/en/web-viewer/1",
                              "https://127.0.0.1:8080/"})
    EXPECT_EQ(qb::decide_navigation(url(address), both, both), D::Allow) << address;
  EXPECT_EQ(qb::decide_navigation(url("http://127.0.0.1:8081/"), both, both), D::Block);
}

TEST(DecideNavigation, a_missing_key_matches_nothing) {
  const std::optional<std::string> none;
  EXPECT_EQ(qb::decide_navigation(url("https://quillbox.com/en/account"), none, none), D::Block);
  EXPECT_EQ(qb::decide_navigation(url("https://quillbox.com/en/web-viewer/1"), none, none), D::Block);
  EXPECT_EQ(qb::decide_navigation(url("app://localhost/login.html"), none, none), D::Allow);
}

// The web view applies this rule before the policy hears of a load: it must say what the
// policy allows, in the policy's order, and nothing for an origin without a key.
TEST(NavigationRule, lists_the_editor_for_any_path_then_the_site_for_its_viewer_pages) {
  using Hosts = std::vector<std::pair<std::string, std::string>>;
  const std::optional<std::string> none;
  const struct {
    std::optional<std::string> site, editor;
    Hosts expected;
  } cases[] = {
      {"quillbox.com", "editor.quillbox.com", {{"editor.quillbox.com", ""}, {"quillbox.com", "web-viewer"}}},
      {"127.0.0.1:8080", "127.0.0.1:8080", {{"127.0.0.1:8080", ""}, {"127.0.0.1:8080", "web-viewer"}}},
      {none, "editor.quillbox.com", {{"editor.quillbox.com", ""}}},
      {"quillbox.com", none, {{"quillbox.com", "web-viewer"}}},
      {none, none, {}},
  };
  for (const auto& c : cases) {
    Hosts got;
    for (const auto& h : qb::navigation_rule(c.site, c.editor).hosts) got.emplace_back(h.key, h.third_path_piece);
    EXPECT_EQ(got, c.expected) << c.site.value_or("-") << " " << c.editor.value_or("-");
  }
}

TEST(NavigationRule, carries_the_configured_origins_keys) {
  auto rule = qb::navigation_rule();
  ASSERT_EQ(rule.hosts.size(), 2u);
  EXPECT_EQ(rule.hosts[0].key, qb::host_port_of_text(qb::config::EDITOR_URL()));
  EXPECT_EQ(rule.hosts[1].key, qb::host_port_of_text(qb::config::BASE_URL()));
}

TEST(HostPort, keys_drop_the_scheme_and_the_default_port) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://Quillbox.COM", "quillbox.com"},
      {"https://quillbox.com:443/x", "quillbox.com"},
      {"http://quillbox.com:80", "quillbox.com"},
      {"http://quillbox.com:443", "quillbox.com:443"},
      {"https://quillbox.com:80", "quillbox.com:80"},
      {"http://127.0.0.1:9", "127.0.0.1:9"},
      {"https://[::1]:8443/", "[::1]:8443"},
      {"about:blank", std::nullopt},
      {"quillbox.com", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(qb::host_port_of_text(text), key) << text;
}

TEST(HostPort, agrees_with_the_shared_url_cases) {
  QB_REQUIRE_PEER_FILE("url-cases.json");
  std::ifstream file(qb::testing::peer_data_path("url-cases.json"));
  auto cases = nlohmann::json::parse(file);
  ASSERT_FALSE(cases.empty());
  int checked = 0;
  for (const auto& c : cases) {
    std::string input = c.at("input");
    if (qb::testing::kUrlCaseDisagreements.contains(input)) continue;
    std::optional<std::string> expected;
    if (!c.value("failure", false)) {
      std::string host = c.at("hostname"), port = c.at("port");
      expected = port.empty() ? host : host + ":" + port;
    }
    EXPECT_EQ(qb::host_port_of_text(input), expected) << nlohmann::json(input).dump();
    ++checked;
  }
  EXPECT_EQ(checked + qb::testing::kUrlCaseDisagreements.size(), cases.size()) << "a known disagreement is not in the data";
}

class CheckNavigation : public ::testing::Test {
 protected:
  std::shared_ptr<qb::testing::FakeShell> shell = std::make_shared<qb::testing::FakeShell>();
  qb::App app{shell, std::make_shared<qb::AppState>(), {"quillbox-desktop"}};
  qb::testing::LogCapture log{"quillbox_desktop_lib", spdlog::level::debug};

  bool check(const std::string& address) { return qb::check_navigation(app, url(address)); }

  // The hand-off runs on the runtime; wait (bounded) for the opener to be asked.
  std::vector<std::string> opened_after_hand_off() {
    for (int i = 0; i < 500 && shell->opened_urls_copy().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return shell->opened_urls_copy();
  }
};

TEST_F(CheckNavigation, allows_embedded_pages_with_a_debug_line_only) {
  EXPECT_TRUE(check("app://localhost/loading.html"));
  EXPECT_TRUE(check("app://localhost/login.html"));
  EXPECT_EQ(log.text(), "debug [nav] allow app://localhost/loading.html\ndebug [nav] allow app://localhost/login.html\n");
}

TEST_F(CheckNavigation, allows_the_configured_editor_and_viewer_pages) {
  std::string editor_page = url(qb::config::editor_document_url("3f2a")).str();
  std::string viewer_page = url(qb::config::BASE_URL() + "/en/web-viewer/3f2a").str();
  EXPECT_TRUE(check(editor_page));
  EXPECT_TRUE(check(viewer_page));
  EXPECT_EQ(log.text(), "debug [nav] allow " + editor_page + "\ndebug [nav] allow " + viewer_page + "\n");
  EXPECT_TRUE(shell->opened_urls_copy().empty());
}

TEST_F(CheckNavigation, hands_other_site_pages_to_the_browser) {
  std::string account = url(qb::config::BASE_URL() + "/en/account").str();
  EXPECT_FALSE(check(account));
  EXPECT_EQ(log.text(), "info [nav] handing " + account + " to the browser\n");
  EXPECT_EQ(opened_after_hand_off(), std::vector<std::string>{account});  // signed out: as it is
}

TEST_F(CheckNavigation, blocks_other_hosts_ports_and_hostless_addresses_without_a_hand_off) {
  auto site = url(qb::config::BASE_URL());
  std::string other_port = site.scheme + "://" + site.host + ":" + (site.port == "1" ? "2" : "1") + "/en/account";
  for (const std::string& address : {other_port, std::string("https://elsewhere.example/"), std::string("about:blank"),
                                    std::string("data:text/html,hi")}) {
    qb::testing::LogCapture one{"quillbox_desktop_lib", spdlog::level::debug};
    EXPECT_FALSE(check(address)) << address;
    EXPECT_EQ(one.text(), "warning [nav] BLOCK " + url(address).str() + "\n");
  }
  EXPECT_TRUE(shell->opened_urls_copy().empty());
}

TEST_F(CheckNavigation, logs_the_normalised_address) {
  EXPECT_FALSE(check("HTTPS://Elsewhere.Example:443/a/../b"));
  EXPECT_EQ(log.text(), "warning [nav] BLOCK https://elsewhere.example/b\n");
}

}  // namespace
