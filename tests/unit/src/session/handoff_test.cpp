// Handing a site page to the browser, signed in through a one-time token when possible.
#include "service/readers.hpp"
#include "service/service.hpp"
#include "service/fixture.hpp"

namespace qb::service_test {
namespace {

TEST(HandoffAddress, the_token_pair_goes_last_in_the_query_before_the_fragment) {
  struct Case {
    const char* address;
    const char* token;
    const char* result;
  };
  // The pair goes after any query and before the fragment; a bare trailing ? gets no &. An
  // existing accessToken stays and a second is added, and an empty token still adds the key. Space
  // becomes +; &, +, ~, / and = are percent-encoded; letters and *-._ stay as they are, and each
  // byte of a multi-byte letter is encoded on its own.
  const Case cases[] = {
      {"https://site.test/pricing", "tok", "https://site.test/pricing?accessToken=tok"},
      {"https://site.test/p?plan=pro#faq", "tok", "https://site.test/p?plan=pro&accessToken=tok#faq"},
      {"https://site.test/p?", "tok", "https://site.test/p?accessToken=tok"},
      {"https://site.test/p?accessToken=old", "new", "https://site.test/p?accessToken=old&accessToken=new"},
      {"https://site.test/p", "", "https://site.test/p?accessToken="},
      {"https://site.test/p", "a b&c+d", "https://site.test/p?accessToken=a+b%26c%2Bd"},
      {"https://site.test/p", "*-._~/=\xC3\xA9", "https://site.test/p?accessToken=*-._%7E%2F%3D%C3%A9"},
  };
  for (const auto& c : cases) {
    auto url = net::parse_url(c.address);
    ASSERT_TRUE(url) << c.address;
    EXPECT_EQ(session::with_access_token(*url, c.token).str(), c.result) << c.address;
  }
}

class Handoff : public SessionTest {
 public:
  // Parses the address and runs the hand-off to its end.
  void hand_off(const std::string& address) { run(session::hand_off_to_browser(app, *net::parse_url(address))); }
  // Hand-off warnings go to the lib target with a [nav] prefix.
  std::vector<std::string> warnings() { return logs.texts(targets::lib, spdlog::level::warn); }
};

TEST_F(Handoff, signed_out_the_address_opens_unchanged_and_the_service_is_not_asked) {
  hand_off("https://site.test/pricing?plan=pro");
  EXPECT_EQ(shell->opened_urls_copy(), std::vector<std::string>{"https://site.test/pricing?plan=pro"});
  // Signed out, no token is requested at all.
  EXPECT_TRUE(service().requests().empty());
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Handoff, signed_in_the_token_is_added) {
  set_signed_in(*app.state, true);
  prime();
  service().respond("POST", "/desktop-app/handoff", Canned::json(200, R"({"accessToken":"one time"})"));
  hand_off("https://site.test/pricing#top");
  // The token "one time" is form-encoded to one+time and placed before #top.
  EXPECT_EQ(shell->opened_urls_copy(), std::vector<std::string>{"https://site.test/pricing?accessToken=one+time#top"});
  EXPECT_TRUE(warnings().empty());
}

TEST_F(Handoff, without_a_token_the_reason_is_logged_and_the_page_opens_signed_out) {
  struct Case {
    const char* name;
    Canned answer;
    const char* reason;  // the start of it
  };
  Canned drop;
  drop.drop = true;
  // A refusing status, a 200 without a token or with a null one, an unreadable body, a repeated
  // key and a dropped connection each give one warning whose reason starts with the listed text,
  // and the address still opens unchanged.
  const Case cases[] = {
      {"401", Canned::json(401, R"({"message":"Unauthenticated."})"), "Handoff refused: HTTP 401"},
      {"empty object", Canned::json(200, "{}"), "Handoff response had no token."},
      {"null token", Canned::json(200, R"({"accessToken":null})"), "Handoff response had no token."},
      {"not JSON", Canned::html(200, "<html>"), "error decoding response body"},
      {"token twice", Canned::json(200, R"({"accessToken":"a","accessToken":"b"})"), "error decoding response body"},
      {"no answer", drop, "Network error: error sending request for url ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // fresh() resets for every case, so the sign-in is set again right after it.
    fresh();
    LogCapture local;
    set_signed_in(*app.state, true);
    service().respond("POST", "/desktop-app/handoff", c.answer);
    hand_off("https://site.test/a?b=1");
    EXPECT_EQ(shell->opened_urls_copy(), std::vector<std::string>{"https://site.test/a?b=1"});
    auto warns = local.texts(targets::lib, spdlog::level::warn);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_TRUE(warns[0].starts_with(std::string("[nav] no handoff token (") + c.reason)) << warns[0];
    EXPECT_TRUE(warns[0].ends_with("); opening signed out")) << warns[0];
  }
}

TEST_F(Handoff, an_opener_failure_names_the_address_without_the_token) {
  set_signed_in(*app.state, true);
  prime();
  service().respond("POST", "/desktop-app/handoff", Canned::json(200, R"({"accessToken":"secret"})"));
  shell->opener_error = "no browser";
  hand_off("https://site.test/pricing");
  EXPECT_EQ(shell->opened_urls_copy(), std::vector<std::string>{"https://site.test/pricing?accessToken=secret"});
  // The browser got the address with the token, but the warning names only the address as it was
  // passed in.
  EXPECT_EQ(warnings(), std::vector<std::string>{"[nav] could not open https://site.test/pricing externally: no browser"});
}

}  // namespace
}  // namespace qb::service_test
