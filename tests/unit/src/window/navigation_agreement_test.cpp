// The window's navigation rule is judged twice: by the policy in the UI process and by the
// web process's extension before a request goes out. Where they differ, the window either
// refuses what it should show or reloads what the web process refuses. Both must give the
// same verdict on every address, keyed from the same configured origins.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>

#include "shell/gtk/webext/navigation_rule.h"
#include "url_case_disagreements.hpp"
#include "navigation_names.hpp"
#include "window/navigation.hpp"
#include "peer_data.hpp"

namespace {

using D = qb::NavigationDecision;

const char* name(D d) { return qb::testing::decision_name(d); }

struct Origins {
  const char* site;
  const char* editor;
};

// Both halves set up from the same two origin texts, as the window sets them up.
class Halves {
 public:
  explicit Halves(Origins origins)
      : site_(qb::host_port_of_text(origins.site)), editor_(qb::host_port_of_text(origins.editor)) {
    GVariantBuilder hosts;
    g_variant_builder_init(&hosts, G_VARIANT_TYPE("a(ss)"));
    for (const auto& host : qb::navigation_rule(site_, editor_).hosts)
      g_variant_builder_add(&hosts, "(ss)", host.key.c_str(), host.third_path_piece.c_str());
    hosts_.reset(g_variant_ref_sink(g_variant_builder_end(&hosts)));
    rule_ = {qb::shell::kPageScheme, qb::shell::kShellHttpHost, hosts_.get()};
  }

  D ui(const std::string& address) const {
    auto url = qb::net::parse_url(address);
    return url ? qb::decide_navigation(*url, site_, editor_) : D::Block;
  }

  bool web_process(const std::string& address) const { return qb_navigation_rule_allows(&rule_, address.c_str()); }

 private:
  struct Unref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
  };
  std::optional<std::string> site_, editor_;
  std::unique_ptr<GVariant, Unref> hosts_;
  QbNavigationRule rule_{};
};

struct Row {
  const char* address;
  D expected;
};

void expect_agreement(Origins origins, std::initializer_list<Row> rows) {
  Halves halves(origins);
  for (const auto& row : rows) {
    D ui = halves.ui(row.address);
    EXPECT_EQ(ui, row.expected) << row.address << " with editor " << origins.editor << ": the policy says "
                                << name(ui);
    EXPECT_EQ(halves.web_process(row.address), ui == D::Allow)
        << row.address << " with editor " << origins.editor << ": the web process disagrees with " << name(ui);
  }
}

TEST(NavigationAgreement, the_service_origins_as_shipped) {
  expect_agreement({"https://quillbox.com", "https://editor.quillbox.com"},
                   {
                       {"https://editor.quillbox.com/en/3f2a", D::Allow},
                       {"https://editor.quillbox.com:443/en/3f2a", D::Allow},
                       {"http://editor.quillbox.com/en/3f2a", D::Allow},
                       {"http://editor.quillbox.com:80/en/3f2a", D::Allow},
                       {"https://editor.quillbox.com:80/en/3f2a", D::Block},
                       {"http://editor.quillbox.com:443/en/3f2a", D::Block},
                       {"https://editor.quillbox.com:8443/en/3f2a", D::Block},
                       {"https://editor.quillbox.com:0443/en/3f2a", D::Allow},
                       {"HTTPS://EDITOR.Quillbox.COM/en/3f2a", D::Allow},
                       {"https://editor.quillbox.com./en/3f2a", D::Block},
                       {"https://user:secret@editor.quillbox.com/en/3f2a", D::Allow},
                       {"https://editor.quillbox.com@elsewhere.example/", D::Block},
                       {"https://%65ditor.quillbox.com/en/3f2a", D::Allow},
                       {"https://editor%2equillbox.com/en/3f2a", D::Allow},
                       {"https://editor.quillbox.com%00/", D::Block},
                       {"https:editor.quillbox.com/en/3f2a", D::Allow},
                       {"https:\\\\editor.quillbox.com\\en\\3f2a", D::Allow},
                       {"  https://editor.quillbox.com/en/3f2a\n", D::Allow},
                       {"https://quillbox.com/en/web-viewer/1234", D::Allow},
                       {"https://quillbox.com:443/en/web-viewer/1234", D::Allow},
                       {"https://QUILLBOX.com/fr/web-viewer", D::Allow},
                       {"https://quillbox.com/en/web-viewer?doc=1#p2", D::Allow},
                       {"https://quillbox.com\\en\\web-viewer\\1", D::Allow},
                       {"https://quillbox.com/en/account", D::HandOff},
                       {"https://quillbox.com:443/en/account", D::HandOff},
                       {"https://quillbox.com/en/Web-Viewer", D::HandOff},
                       {"https://quillbox.com/en/account?next=/en/web-viewer", D::HandOff},
                       {"https://quillbox.com:8443/en/web-viewer/1", D::Block},
                       {"https://www.quillbox.com/en/account", D::Block},
                       {"about:blank", D::Block},
                       {"data:text/html,<p>hi</p>", D::Block},
                       {"blob:https://editor.quillbox.com/0c7e", D::Block},
                       {"file:///etc/passwd", D::Block},
                       {"file://editor.quillbox.com/etc/passwd", D::Block},
                       {"javascript:alert(1)", D::Block},
                       {"app://localhost/loading.html", D::Allow},
                       {"APP://localhost/welcome.html", D::Allow},
                       {"http://frame.localhost/index.html", D::Allow},
                       {"http://frame.localhost:8080/", D::Allow},
                       {"https://frame.localhost/index.html", D::Block},
                   });
}

TEST(NavigationAgreement, loopback_origins_without_a_port) {
  for (Origins origins : {Origins{"http://127.0.0.5", "http://127.0.0.6"},
                          Origins{"HTTP://127.0.0.5:80/", "HTTP://127.0.0.6:80/"}})
    expect_agreement(origins, {
                                  {"http://127.0.0.6/en/3f2a", D::Allow},
                                  {"http://127.0.0.6:80/en/3f2a", D::Allow},
                                  {"http://127.0.0.6:8080/en/3f2a", D::Block},
                                  {"http://2130706438/en/3f2a", D::Allow},
                                  {"http://0x7f.0.0.6/en/3f2a", D::Allow},
                                  {"http://0177.0.0.06/en/3f2a", D::Allow},
                                  {"http://127.6/en/3f2a", D::Allow},
                                  {"http://127.0.0.6./en/3f2a", D::Allow},
                                  {"http://127.0.0.256/", D::Block},
                                  {"http://127.0.0.5/en/web-viewer/1", D::Allow},
                                  {"http://127.0.0.5/en/account", D::HandOff},
                                  {"http://127.0.0.7/", D::Block},
                              });
}

TEST(NavigationAgreement, explicit_ports_ipv6_and_international_names) {
  expect_agreement({"http://127.0.0.1:8080", "http://127.0.0.1:8081"},
                   {
                       {"http://127.0.0.1:8081/en/3f2a", D::Allow},
                       {"http://127.0.0.1:08081/en/3f2a", D::Allow},
                       {"http://127.0.0.1/en/3f2a", D::Block},
                       {"http://127.0.0.1:8080/en/account", D::HandOff},
                       {"http://127.0.0.1:99999/", D::Block},
                   });
  expect_agreement({"http://[::1]:8080", "http://[::1]:8081"},
                   {
                       {"http://[::1]:8081/en/3f2a", D::Allow},
                       {"http://[0:0:0:0:0:0:0:1]:8081/en/3f2a", D::Allow},
                       {"http://[::1]/en/3f2a", D::Block},
                       {"http://[::2]:8081/", D::Block},
                       {"http://[::1]:8080/en/account", D::HandOff},
                   });
  expect_agreement({"https://quillbox.com", "https://bücher.example"},
                   {
                       {"https://bücher.example/en/3f2a", D::Allow},
                       {"https://xn--bcher-kva.example/en/3f2a", D::Allow},
                       {"https://b%C3%BCcher.example/en/3f2a", D::Allow},
                       {"https://bucher.example/en/3f2a", D::Block},
                   });
}

// Every address of the shared URL cases, with the origin set to the host the case expects
// (and, for the site, whatever the path holds): the web process is handed what the browser
// serialised, the policy the address as written.
TEST(NavigationAgreement, on_the_shared_url_cases) {
  QB_REQUIRE_PEER_FILE("url-cases.json");
  std::ifstream file(qb::testing::peer_data_path("url-cases.json"));
  auto cases = nlohmann::json::parse(file);
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    if (c.value("failure", false) || qb::testing::kUrlCaseDisagreements.contains(c.at("input"))) continue;
    std::string input = c.at("input"), href = c.at("href");
    std::string host = c.at("hostname"), port = c.at("port");
    std::string origin = std::string(c.at("protocol")) + "//" + host + (port.empty() ? "" : ":" + port);
    for (Origins origins : {Origins{"https://elsewhere.example", origin.c_str()},
                            Origins{origin.c_str(), "https://elsewhere.example"}}) {
      Halves halves(origins);
      D ui = halves.ui(input);
      EXPECT_EQ(halves.web_process(href), ui == D::Allow) << nlohmann::json(input).dump() << " as " << href << ": "
                                                          << name(ui);
      // A C string ends at a NUL; the web process is only handed serialised addresses, without one.
      if (input.find('\0') == std::string::npos) {
        EXPECT_EQ(halves.web_process(input), halves.web_process(href)) << nlohmann::json(input).dump();
      }
    }
  }
}

}  // namespace
