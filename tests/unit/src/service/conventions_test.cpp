// The request conventions: the cross-site token, the priming page load, and every request
// the session sends, with its headers in order, against the stand-in service.
#include <functional>

#include "service/readers.hpp"
#include "service/service.hpp"
#include "fixture.hpp"

namespace qb::service_test {
namespace {

using Names = std::vector<std::string>;

// Adds nothing to SessionTest. It names the suite of request-convention tests.
class Conventions : public SessionTest {};

TEST_F(Conventions, xsrf_token_decodes_the_cookie_value_byte_by_byte) {
  struct Case {
    const char* cookie_value;
    const char* token;
  };
  // Each pair maps a cookie value to the token expected. A "%" is decoded only when two hex digits
  // follow it, and otherwise it is kept as it is and scanning continues at the next byte. The
  // decoded bytes are read as UTF-8, with invalid sequences becoming U+FFFD.
  const Case cases[] = {
      {"abc%3D%3D", "abc=="},            // escaped equals signs
      {"abc%", "abc%"},                  // "%" at the end
      {"abc%4", "abc%4"},                // "%" and one digit at the end
      {"%4G1", "%4G1"},                  // second byte no hex digit
      {"%%41", "%A"},                    // the first "%" stays, decoding resumes after it
      {"a+b", "a+b"},                    // "+" is no blank
      {"a%2Bb", "a+b"},
      {"%FF", "\xEF\xBF\xBD"},           // no valid UTF-8: U+FFFD
      {"%e2%82%ac", "\xE2\x82\xAC"},     // lower-case digits, a whole UTF-8 sequence
      {"", ""},
  };
  for (const auto& c : cases) {
    // Each case gets a new session, so the cookie from the previous case cannot be read instead.
    session = make_session();
    set_site_cookie(std::string("XSRF-TOKEN=") + c.cookie_value + "; Path=/");
    EXPECT_EQ(service::xsrf_token(*session), std::optional<std::string>(c.token)) << c.cookie_value;
  }
}

// The lookup matches the cookie name exactly and case-sensitively. A missing cookie, or one whose
// name only looks similar, gives nullopt.
TEST_F(Conventions, xsrf_token_needs_the_exact_cookie_name) {
  EXPECT_EQ(service::xsrf_token(*session), std::nullopt);
  set_site_cookie("xsrf-token=abc; Path=/");
  set_site_cookie("XSRF-TOKENS=abc; Path=/");
  EXPECT_EQ(service::xsrf_token(*session), std::nullopt);
}

TEST_F(Conventions, header_routines_fail_the_builder_on_an_invalid_value_and_keep_it_failed) {
  net::Request request;
  // A line feed is not a valid header value. Adding it records "builder error" on the request
  // instead of adding a header.
  service::add_xsrf_header(request, "a\nb");
  EXPECT_EQ(request.build_error, std::optional<std::string>("builder error"));
  // Once the request has failed, later header routines add nothing, so the list stays empty.
  service::add_requested_with_header(request);
  EXPECT_TRUE(request.headers.empty());

  net::Request fine;
  fine.header("X-XSRF-TOKEN", "old");
  // A tab is allowed in a header value. The header is appended next to the existing one of the
  // same name rather than replacing it, which gives three headers.
  service::add_xsrf_header(fine, "tab\tok");
  service::add_requested_with_header(fine);
  ASSERT_EQ(fine.headers.size(), 3u);
  EXPECT_EQ(fine.headers[1].value, "tab\tok");  // an existing header of that name stays too
  EXPECT_EQ(fine.headers[2].value, "XMLHttpRequest");
}

// One request of the session, how to make it, and what the service must receive.
struct RequestCase {
  const char* name;
  const char* method;
  const char* path;
  // Sends the request through the App under test, blocking until the command finishes.
  std::function<void(SessionTest&, App&)> send;
  // The header names the request sets itself, in order, as own_header_names reports them.
  Names headers;
  const char* accept;
  // Whether X-XSRF-TOKEN must equal the token that priming left in the cookie jar.
  bool token;
  // The expected body. An empty string means the body is not checked.
  std::string body;
};

class RequestTable : public SessionTest {
 public:
  // Starts each case from a new session and primes it, so the token is present. The token is read
  // before the send, and only_request then requires exactly one request with this method and path.
  void check(const RequestCase& c) {
    SCOPED_TRACE(c.name);
    fresh();
    prime();
    std::string token = *service::xsrf_token(*session);
    c.send(*this, app);
    auto r = only_request(c.method, c.path);
    EXPECT_EQ(own_header_names(r), c.headers);
    EXPECT_EQ(r.header("Accept"), std::optional<std::string>(c.accept));
    EXPECT_EQ(r.header("User-Agent"), std::optional<std::string>(config::USER_AGENT));
    EXPECT_TRUE(r.header("Cookie").has_value());
    // These three headers are only required by some requests, so their values are checked only
    // where the request carries them.
    if (r.header("X-Requested-With")) { EXPECT_EQ(*r.header("X-Requested-With"), "XMLHttpRequest"); }
    if (r.header("Origin")) { EXPECT_EQ(*r.header("Origin"), service().site_url()); }
    if (r.header("Referer")) { EXPECT_EQ(*r.header("Referer"), service().site_url() + "/en"); }
    if (c.token) { EXPECT_EQ(r.header("X-XSRF-TOKEN"), std::optional<std::string>(token)); }
    if (!c.body.empty()) { EXPECT_EQ(r.body, c.body); }
  }
};

TEST_F(RequestTable, every_request_goes_out_with_its_headers_in_order) {
  // The header order shared by all three sign-in posts, which send a JSON body.
  const Names sign_in = {"X-XSRF-TOKEN", "X-Requested-With", "Accept", "Origin", "Referer", "Content-Type",
                         "Content-Length"};
  std::string pdf = "%PDF-1.4 upload";
  const RequestCase cases[] = {
      {"prime_session", "GET", "/en", [](SessionTest&, App& a) { rt::block_on(service::prime_session(*a.state->session)); },
       {"Accept"}, "text/html", false, ""},
      {"session check", "GET", "/en/account", [](SessionTest&, App& a) { rt::block_on(session::startup_session_check(a)); },
       {"Accept", "X-Requested-With"}, "application/json", false, ""},
      {"login", "POST", "/login",
       [](SessionTest&, App& a) { rt::block_on(session::login(a, "u@example.com", "pw\"1")); }, sign_in,
       "application/json", true, R"({"email":"u@example.com","password":"pw\"1"})"},
      {"send_magic_code", "POST", "/login/send-code",
       [](SessionTest&, App& a) { rt::block_on(session::send_magic_code(a, "u@example.com")); }, sign_in,
       "application/json", true, R"({"email":"u@example.com"})"},
      {"verify_magic_code", "POST", "/login/verify-code",
       [](SessionTest&, App& a) { rt::block_on(session::verify_magic_code(a, "u@example.com", "123456")); }, sign_in,
       "application/json", true, R"({"code":"123456","email":"u@example.com"})"},
      {"sign_out", "POST", "/logout", [](SessionTest&, App& a) { rt::block_on(session::sign_out(a)); },
       {"Accept", "X-XSRF-TOKEN", "X-Requested-With"}, "application/json", true, ""},
      {"hand_off_to_browser", "POST", "/desktop-app/handoff",
       [](SessionTest&, App& a) {
         // The hand-off is sent only while signed in, so the state is set first.
         set_signed_in(*a.state, true);
         rt::block_on(session::hand_off_to_browser(a, *net::parse_url("https://example.test/pricing")));
       },
       {"Accept", "X-Requested-With", "X-XSRF-TOKEN", "Origin", "Referer"}, "application/json", true, ""},
      {"upload_pdf", "POST", "/en/document/upload",
       [pdf](SessionTest& t, App& a) {
         write_file(t.dir / "a.pdf", pdf);
         rt::block_on(service::upload_pdf(a.state->session, (t.dir / "a.pdf").string()));
       },
       {"Accept", "X-XSRF-TOKEN", "X-Requested-With", "Origin", "Referer", "Content-Type", "Content-Length"},
       "application/json", true, ""},
      {"download_document", "GET", "/api/document/0b7d4c1e-1111-4222-8333-944445555666/download",
       [](SessionTest&, App& a) {
         rt::block_on(service::download_document(a.state->session, "0b7d4c1e-1111-4222-8333-944445555666"));
       },
       {"Accept", "X-Requested-With", "X-XSRF-TOKEN", "Origin", "Referer"}, "application/pdf", true, ""},
  };
  for (const auto& c : cases) check(c);
}

// Each sign-in command primes once when the token is missing. If the token is still missing after
// priming, they refuse without posting, so the service sees three GETs of /en and nothing else.
TEST_F(Conventions, the_sign_in_commands_prime_once_and_refuse_without_a_token) {
  // A home page that sets no cookie: the token stays missing after priming.
  service().respond("GET", "/en", Canned::html(200, "<html></html>"));
  auto login = run(session::login(app, "u@example.com", "pw"));
  auto send = run(session::send_magic_code(app, "u@example.com"));
  auto verify = run(session::verify_magic_code(app, "u@example.com", "1"));
  const std::string text = "Could not establish a secure session. Check your internet connection.";
  ASSERT_TRUE(login && verify);
  // login and verify_magic_code answer with a message field, while send_magic_code fails with the
  // same text as its error.
  EXPECT_EQ((*login)["message"], text);
  EXPECT_EQ((*verify)["message"], text);
  EXPECT_EQ(error_of(send), text);
  EXPECT_EQ(service().count("GET", "/en"), 3u);
  EXPECT_EQ(service().requests().size(), 3u);  // nothing was posted
}

TEST_F(Conventions, login_primes_when_the_token_is_missing_and_then_posts) {
  auto result = run(session::login(app, "u@example.com", "pw"));
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["ok"], true);
  auto requests = service().requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/en");
  EXPECT_EQ(requests[1].path, "/login");
  EXPECT_EQ(service().count("GET", "/en"), 1u);
}

TEST_F(Conventions, upload_primes_once_and_sends_an_empty_token_when_still_missing) {
  // Priming fails with a 500, and the service's own token check is turned off so the upload still
  // succeeds.
  service().respond("GET", "/en", Canned::html(500, "down"));
  service().set_check_xsrf(false);
  write_file(dir / "a.pdf", "%PDF");
  auto uuid = run(service::upload_pdf(session, (dir / "a.pdf").string()));
  EXPECT_TRUE(uuid.has_value());
  auto requests = service().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/en");
  EXPECT_EQ(requests[1].path, "/en/document/upload");
  // With the token still missing after one priming, the upload sends the header with an empty
  // value instead of failing.
  EXPECT_EQ(requests[1].header("X-XSRF-TOKEN"), std::optional<std::string>(""));
}

// Download and sign-out never prime. A missing token goes out as an empty X-XSRF-TOKEN header.
TEST_F(Conventions, download_and_sign_out_send_an_empty_token_without_priming) {
  run(service::download_document(session, "abc"));
  run(session::sign_out(app));
  EXPECT_EQ(service().count("GET", "/en"), 0u);
  EXPECT_EQ(only_request("GET", "/api/document/abc/download").header("X-XSRF-TOKEN"), std::optional<std::string>(""));
  EXPECT_EQ(only_request("POST", "/logout").header("X-XSRF-TOKEN"), std::optional<std::string>(""));
}

TEST_F(Conventions, a_token_holding_a_line_feed_fails_the_builder_routines_but_not_sign_in) {
  // The escaped line feed decodes to a token holding a line feed.
  set_site_cookie("XSRF-TOKEN=a%0Ab; Path=/");
  auto download = run(service::download_document(session, "abc"));
  // The invalid header fails the request builder, so the download, hand-off and sign-out send
  // nothing.
  EXPECT_EQ(error_of(download), "Network error: builder error");
  set_signed_in(*app.state, true);
  run(session::hand_off_to_browser(app, *net::parse_url("https://example.test/a")));
  run(session::sign_out(app));
  EXPECT_TRUE(service().requests().empty());  // nothing was sent

  // Sign-in does not use the builder routines: with the same cookie set again, login sends an
  // empty token header rather than failing.
  set_site_cookie("XSRF-TOKEN=a%0Ab; Path=/");
  service().set_check_xsrf(false);
  run(session::login(app, "u@example.com", "pw"));
  EXPECT_EQ(only_request("POST", "/login").header("X-XSRF-TOKEN"), std::optional<std::string>(""));
}

TEST_F(Conventions, redirect_chains_of_five_are_followed_and_six_fail) {
  Canned pdf;
  pdf.content_type = "application/pdf";
  pdf.body = "%PDF-five";
  // Five redirects are followed to the PDF, while six make the download fail with a redirect
  // error.
  pdf.redirects = 5;
  service().respond("GET", "/api/document/five/download", pdf);
  EXPECT_EQ(run(service::download_document(session, "five")).value_or(""), "%PDF-five");

  pdf.redirects = 6;
  service().respond("GET", "/api/document/six/download", pdf);
  auto six = run(service::download_document(session, "six"));
  ASSERT_FALSE(six);
  EXPECT_TRUE(six.error().starts_with("Network error: error following redirect")) << six.error();
}

}  // namespace
}  // namespace qb::service_test
