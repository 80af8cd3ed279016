// The stand-in service's own promises that other tests lean on: the control routes the
// end-to-end tests drive, and the https variant.
#include <thread>

#include "fixture.hpp"

namespace qb::service_test {
namespace {

using Json = nlohmann::json;

// Sends one request and waits on it with block_on; a non-empty body is sent as JSON. On failure
// the test is marked failed and a default Response comes back, so the caller's own checks still
// run.
net::Response send(net::HttpClient& client, std::string method, std::string url, std::string body = {}) {
  net::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.header("Accept", "application/json");
  if (!body.empty()) {
    r.header("Content-Type", "application/json");
    r.body.push_back(std::move(body));
  }
  auto answer = rt::block_on(client.send(std::move(r)));
  EXPECT_TRUE(answer) << (answer ? "" : answer.error());
  return answer ? *answer : net::Response{};
}

TEST(StandIn, control_routes_set_answers_and_report_requests) {
  // control_api turns on the /__standin routes used below.
  standin::StandIn s({.control_api = true});
  ASSERT_TRUE(s.start());
  auto client = *net::HttpClient::build({nullptr, "probe", 5, ""});
  std::string site = s.site_url();

  // Sets one answer for GET /x: status 418, a JSON body and a cookie, used only once.
  auto set = send(*client, "POST", site + "/__standin/respond",
                  R"({"method":"GET","path":"/x","status":418,"json":{"a":1},"set_cookies":["k=v"],"once":true})");
  EXPECT_EQ(set.status, 200);
  auto first = send(*client, "GET", site + "/x?q=1");
  EXPECT_EQ(first.status, 418);
  EXPECT_EQ(first.body, R"({"a":1})");
  EXPECT_EQ(first.header("Set-Cookie"), std::optional<std::string>("k=v"));
  // The once answer is spent, so the same path falls back to 404.
  EXPECT_EQ(send(*client, "GET", site + "/x").status, 404);  // once: back to the default

  // Sets the page body served from the editor URL.
  send(*client, "POST", site + "/__standin/editor-page", "<p>mine</p>");
  EXPECT_EQ(send(*client, "GET", s.editor_url() + "/en/abc").body, "<p>mine</p>");

  auto listed = Json::parse(send(*client, "GET", site + "/__standin/requests").body);
  // Recorded: GET /x?q=1, GET /x and the editor GET; the control POSTs are left out, which gives
  // 3.
  ASSERT_EQ(listed.size(), 3u);  // control requests are not recorded
  EXPECT_EQ(listed[0]["path"], "/x");
  EXPECT_EQ(listed[0]["query"], "q=1");
  EXPECT_EQ(listed[2]["origin"], "editor");
  // Headers are listed as [name, value] pairs in the order received, Host first.
  EXPECT_EQ(listed[0]["headers"][0][0], "Host");

  send(*client, "POST", site + "/__standin/reset");
  // The reset empties what the service has recorded.
  EXPECT_TRUE(s.requests().empty());
}

TEST(StandIn, the_https_variant_is_refused_by_default_and_trusted_with_its_certificate) {
  standin::StandIn s({.tls = true});
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.site_url().starts_with("https://127.0.0.1:"));
  net::Request r;
  r.url = s.site_url() + "/en";
  // A client built without the service's certificate fails the TLS handshake.
  auto refused = rt::block_on((*net::HttpClient::build({nullptr, "probe", 5, ""}))->send(r));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("error sending request")) << refused.error();

  // The same request, with the service's certificate passed to the client.
  auto trusted = rt::block_on((*net::HttpClient::build({nullptr, "probe", 5, s.cert_pem()}))->send(r));
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->status, 200);
  // One GET recorded means the refused attempt never reached the service as a request.
  EXPECT_EQ(s.count("GET", "/en"), 1u);
}

TEST(StandIn, a_hanging_answer_ends_unanswered_when_the_service_stops) {
  standin::StandIn s;
  ASSERT_TRUE(s.start());
  Canned hang;
  hang.hang = true;
  s.respond("GET", "/h", hang);
  auto client = *net::HttpClient::build({nullptr, "probe", 5, ""});
  net::Request r;
  r.url = s.site_url() + "/h";
  std::expected<net::Response, std::string> outcome;
  // send blocks until the service stops, so it waits on a thread of its own.
  std::thread waiter([&] { outcome = rt::block_on(client->send(r)); });
  // Waiting for the request to arrive makes stop end an open request, not one still on its way.
  ASSERT_TRUE(s.wait_for_requests(1));
  s.stop();
  waiter.join();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("error sending request")) << outcome.error();
}

}  // namespace
}  // namespace qb::service_test
