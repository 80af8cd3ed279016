// The client against local servers over real sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>

#include "net/cookie_jar.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"
#include "test_servers.hpp"

namespace qb::net {
namespace {

using test::LocalServer;
using test::RawServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Few workers, so a handful of hung requests would starve a client that blocks a worker.
[[maybe_unused]] const bool kFewWorkers = (::setenv("QUILLBOX_WORKER_THREADS", "2", 0), true);

// A complete answer whose Content-Length matches its two body bytes, closing the connection so no
// reuse interferes.
const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

std::shared_ptr<HttpClient> make_client(ClientConfig config = {}) {
  // An empty user agent is filled in, so a default ClientConfig still sends one.
  if (config.user_agent.empty()) config.user_agent = "QuillboxDesktop/0.1.0 (test)";
  auto client = HttpClient::build(std::move(config));
  EXPECT_TRUE(client.has_value()) << client.error();
  return *client;
}

// Runs the client's task to its outcome through rt::block_on, so tests can check the result
// directly.
std::expected<Response, std::string> send(HttpClient& client, Request request) {
  return rt::block_on(client.send(std::move(request)));
}

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// The header lines of a raw request head, without the request line.
std::vector<std::string> header_lines(const std::string& head) {
  std::vector<std::string> lines;
  // Skips the request line; for "GET / HTTP/1.1\r\nHost: h\r\n\r\n" the result is {"Host: h"}.
  std::size_t pos = head.find("\r\n") + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    // An empty line ends the head; a missing CRLF ends the scan.
    if (end == pos || end == std::string::npos) break;
    lines.push_back(head.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

TEST(HttpClient, sends_headers_in_the_order_given_after_the_defaults) {
  RawServer server([](const std::string&) { return RawServer::Answer{kOk}; });
  auto client = make_client();
  Request r = get(server.url("/order"));
  r.header("X-Second", "2").header("X-First", "1").header("X-Empty", "");
  auto answer = send(*client, r);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "ok");
  ASSERT_EQ(server.heads().size(), 1u);
  auto lines = header_lines(server.heads()[0]);
  // Host, User-Agent and Accept come first, then the request's own headers in call order; an empty
  // value is written with no trailing space.
  EXPECT_THAT(lines, ::testing::ElementsAre(StartsWith("Host: 127.0.0.1:"), "User-Agent: QuillboxDesktop/0.1.0 (test)",
                                            "Accept: */*", "X-Second: 2", "X-First: 1", "X-Empty:"));
  EXPECT_THAT(server.heads()[0], StartsWith("GET /order HTTP/1.1\r\n"));
}

TEST(HttpClient, accept_of_the_request_replaces_the_default) {
  RawServer server([](const std::string&) { return RawServer::Answer{kOk}; });
  auto client = make_client();
  Request r = get(server.url("/"));
  r.header("accept", "application/json");
  ASSERT_TRUE(send(*client, r).has_value());
  auto lines = header_lines(server.heads().at(0));
  // The lowercase "accept" replaces the default Accept, and it goes out in the case it was given.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("Accept:") || l.starts_with("accept:"); }), 1);
  EXPECT_THAT(lines, ::testing::Contains("accept: application/json"));
}

TEST(HttpClient, invalid_header_value_is_a_builder_error_and_nothing_is_sent) {
  RawServer server([](const std::string&) { return RawServer::Answer{kOk}; });
  auto client = make_client();
  // LF, CR, NUL and DEL are each refused in a value.
  for (const std::string& bad : std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3), "\x7f"}) {
    Request r = get(server.url("/"));
    // A later valid header does not clear the error the first one set.
    r.header("X-XSRF-TOKEN", bad).header("X-Later", "fine");
    EXPECT_EQ(r.build_error, "builder error");
    auto answer = send(*client, r);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "builder error");
  }
  Request r = get(server.url("/"));
  // A space makes the name invalid.
  r.header("Bad Name", "v");
  EXPECT_EQ(send(*client, r).error(), "builder error");
  // No attempt reached the server, so build errors stop a request before any connection.
  EXPECT_TRUE(server.heads().empty());
  // Tabs and bytes of 0x80 and above are valid in a value.
  EXPECT_TRUE(is_valid_header_value("tab\tand \x80\xff bytes"));
}

TEST(HttpClient, unusable_addresses_fail_before_sending) {
  auto client = make_client();
  EXPECT_EQ(send(*client, get("not an address")).error(), "builder error");
  // An address that parses but has an unsupported scheme gets its url in the error; an unparsable
  // one does not.
  EXPECT_EQ(send(*client, get("ftp://127.0.0.1/x")).error(), "builder error for url (ftp://127.0.0.1/x)");
}

TEST(HttpClient, refused_connection_is_an_error_sending_request) {
  int port;
  { RawServer closed([](const std::string&) { return RawServer::Answer{}; }); port = closed.port(); }
  auto client = make_client();
  auto url = "http://127.0.0.1:" + std::to_string(port) + "/x?y=1#frag";
  auto answer = send(*client, get(url));
  ASSERT_FALSE(answer.has_value());
  // The fragment is dropped from the url in the error, while the query is kept.
  EXPECT_EQ(answer.error(), "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/x?y=1)");
}

TEST(HttpClient, body_cut_short_after_the_head_is_a_body_error) {
  RawServer server([](const std::string&) {
    return RawServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Kind: short\r\n\r\nonly ten.."};
  });
  auto client = make_client();
  auto answer = send(*client, get(server.url("/short")));
  // The head arrived whole, so the exchange succeeds; the short body shows up only in body_error.
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  // Header lookup ignores case: "x-kind" finds "X-Kind".
  EXPECT_EQ(answer->header("x-kind"), "short");
  EXPECT_EQ(answer->body_error, "request or response body error for url (" + server.url("/short") + ")");
}

TEST(HttpClient, body_chunks_go_out_as_one_body_with_its_length) {
  LocalServer server;
  std::string seen_body, seen_type, seen_length;
  server.routes().Put("/up", [&](const httplib::Request& req, httplib::Response& res) {
    seen_body = req.body;
    seen_type = req.get_header_value("Content-Type");
    seen_length = req.get_header_value("Content-Length");
    res.set_content("stored", "text/plain");
  });
  server.start();
  auto client = make_client();
  Request r;
  r.method = "PUT";
  r.url = server.url("/up");
  // The chunks are joined in order, and the empty one adds nothing.
  r.body = {"first,", "", std::string(300000, 'x'), ",last"};
  // The header's value of 1 is replaced by the real length, as the check of seen_length shows.
  r.header("Content-Length", "1");  // the body's own length wins
  auto answer = send(*client, r);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, "stored");
  EXPECT_EQ(seen_body, "first," + std::string(300000, 'x') + ",last");
  EXPECT_EQ(seen_length, std::to_string(seen_body.size()));
  EXPECT_EQ(seen_type, "");  // no form type of curl's own
}

// Records what the client asks and stores; answers each hop with a header naming its path.
class RecordingProvider : public CookieProvider {
 public:
  std::string cookie_header(const std::string& url) override {
    std::lock_guard lock(mutex);
    asked.push_back(url);
    // Numbers each call, so the test can tell which hop received which answer: the first ask gives
    // "asked=1".
    return "asked=" + std::to_string(asked.size());
  }
  void store_set_cookies(const std::vector<std::string>& set_cookies, const std::string& url) override {
    // The mutex guards both lists, which the test reads after the exchange.
    std::lock_guard lock(mutex);
    for (const auto& c : set_cookies) stored.push_back(url + " " + c);
  }
  std::mutex mutex;
  std::vector<std::string> asked, stored;
};

// /chain/N redirects to /chain/N-1, setting two cookies on the way; /chain/0 answers.
void add_chain(LocalServer& server, std::vector<std::string>& cookies_seen) {
  server.routes().Get(R"(/chain/(\d+))", [&cookies_seen](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    cookies_seen.push_back(req.get_header_value("Cookie"));
    // /chain/0 ends the chain with a body and sets no cookies.
    if (n == 0) return res.set_content("end", "text/plain");
    res.status = 302;
    // "1" is relative, so from /chain/2 it resolves to /chain/1.
    res.set_header("Location", std::to_string(n - 1));  // relative to /chain/
    res.set_header("Set-Cookie", "c" + std::to_string(n) + "=v");
    // A second Set-Cookie line, so each hop hands the provider a list of two cookies.
    res.headers.emplace("Set-Cookie", "d" + std::to_string(n) + "=w");
  });
}

TEST(HttpClient, every_hop_of_a_redirect_chain_sends_and_stores_cookies) {
  LocalServer server;
  std::vector<std::string> cookies_seen;
  add_chain(server, cookies_seen);
  server.start();
  auto provider = std::make_shared<RecordingProvider>();
  // The provider travels in the config, so each hop asks it for a header and gives it the cookies
  // it received.
  auto client = make_client({provider, "", 5});
  auto answer = send(*client, get(server.url("/chain/2")));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, "end");
  EXPECT_EQ(answer->url, server.url("/chain/0"));
  // Three hops (2, 1, 0) mean three asks, each header naming its own ask.
  EXPECT_THAT(cookies_seen, ::testing::ElementsAre("asked=1", "asked=2", "asked=3"));
  EXPECT_THAT(provider->asked, ::testing::ElementsAre(server.url("/chain/2"), server.url("/chain/1"), server.url("/chain/0")));
  // Unordered because only which cookies reached the provider at each url is checked; /chain/0
  // adds none.
  EXPECT_THAT(provider->stored, ::testing::UnorderedElementsAre(server.url("/chain/2") + " c2=v", server.url("/chain/2") + " d2=w",
                                                                server.url("/chain/1") + " c1=v", server.url("/chain/1") + " d1=w"));
}

TEST(HttpClient, cookie_jar_carries_cookies_set_by_redirects_to_the_next_hops) {
  LocalServer server;
  std::vector<std::string> cookies_seen;
  add_chain(server, cookies_seen);
  server.start();
  auto jar = std::make_shared<CookieJar>();
  auto client = make_client({jar, "", 5});
  auto answer = send(*client, get(server.url("/chain/3")));
  // The default path of /chain/N is /chain, so each cookie goes to every later hop, earlier hops'
  // cookies first.
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Default path /chain for all: earlier cookies first.
  EXPECT_THAT(cookies_seen, ::testing::ElementsAre("", "c3=v; d3=w", "c3=v; d3=w; c2=v; d2=w",
                                                   "c3=v; d3=w; c2=v; d2=w; c1=v; d1=w"));
  EXPECT_EQ(jar->cookie_header(server.url("/chain/9")), "c3=v; d3=w; c2=v; d2=w; c1=v; d1=w");
  // /other is outside /chain, so no cookie applies.
  EXPECT_EQ(jar->cookie_header(server.url("/other")), "");
}

TEST(HttpClient, five_redirects_are_followed_and_a_sixth_fails) {
  LocalServer server;
  std::vector<std::string> cookies_seen;
  add_chain(server, cookies_seen);
  server.start();
  // No cookie provider: the hops send no Cookie header.
  auto client = make_client({nullptr, "", 5});
  auto five = send(*client, get(server.url("/chain/5")));
  ASSERT_TRUE(five.has_value()) << five.error();
  EXPECT_EQ(five->body, "end");
  auto six = send(*client, get(server.url("/chain/6")));
  ASSERT_FALSE(six.has_value());
  // From /chain/6 the hops 6→5 through 2→1 are five redirects; the sixth would leave /chain/1, so
  // that url is named.
  EXPECT_EQ(six.error(), "error following redirect for url (" + server.url("/chain/1") + ")");
}

TEST(HttpClient, redirect_to_another_scheme_fails) {
  RawServer server([](const std::string&) {
    return RawServer::Answer{"HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n"};
  });
  auto client = make_client();
  // The error names the url that sent the redirect, not the target.
  EXPECT_EQ(send(*client, get(server.url("/"))).error(), "error following redirect for url (" + server.url("/") + ")");
}

struct MethodCase {
  int status;
  std::string method;
  std::string want_method;
  bool want_body;
};

class RedirectMethod : public ::testing::TestWithParam<MethodCase> {};

TEST_P(RedirectMethod, follows_browser_rules) {
  const auto& c = GetParam();
  LocalServer server;
  std::string method, body, type;
  auto bounce = [&](const httplib::Request&, httplib::Response& res) {
    res.status = c.status;
    res.set_header("Location", "/landing");
  };
  auto land = [&](const httplib::Request& req, httplib::Response& res) {
    method = req.method;
    body = req.body;
    type = req.get_header_value("Content-Type");
    res.set_content("landed", "text/plain");
  };
  // Both handlers take GET, POST and PUT, so the landing is reached whatever method the redirect
  // keeps.
  for (auto* path : {"/bounce", "/landing"}) {
    auto handler = std::string(path) == "/bounce" ? httplib::Server::Handler(bounce) : httplib::Server::Handler(land);
    server.routes().Get(path, handler).Post(path, handler).Put(path, handler);
  }
  server.start();
  auto client = make_client();
  Request r;
  r.method = c.method;
  r.url = server.url("/bounce");
  r.header("Content-Type", "application/json");
  // Two chunks make the body {"a":1}, checked whole at the landing.
  r.body = {R"({"a":)", "1}"};
  auto answer = send(*client, r);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, "landed");
  EXPECT_EQ(method, c.want_method);
  EXPECT_EQ(body, c.want_body ? R"({"a":1})" : "");
  // When the method becomes GET, the body and its Content-Type are both dropped.
  EXPECT_EQ(type, c.want_body ? "application/json" : "");
}

// 301 and 302 turn POST into GET, 303 turns any method into GET, 302 keeps PUT, and 307 and 308
// keep method and body.
INSTANTIATE_TEST_SUITE_P(Statuses, RedirectMethod,
                         ::testing::Values(MethodCase{301, "POST", "GET", false}, MethodCase{302, "POST", "GET", false},
                                           MethodCase{303, "POST", "GET", false}, MethodCase{303, "PUT", "GET", false},
                                           MethodCase{302, "PUT", "PUT", true}, MethodCase{307, "POST", "POST", true},
                                           MethodCase{308, "PUT", "PUT", true}),
                         [](const auto& info) {
                           const auto& c = info.param;
                           // Gives names such as "302_PUT_becomes_PUT".
                           return std::to_string(c.status) + "_" + c.method + "_becomes_" + c.want_method;
                         });

// Some workers' worth of requests that never get an answer, and one more that does.
TEST(HttpClient, hung_requests_do_not_stop_another_request) {
  // The silent server takes each request and never answers; close_held later ends those
  // connections.
  RawServer silent([](const std::string&) { return RawServer::Answer{"", true}; });
  RawServer answering([](const std::string&) { return RawServer::Answer{kOk}; });
  auto client = make_client();
  // More hung requests than workers, so a client that tied up a worker per request would leave
  // none for the last one.
  const unsigned hung = rt::worker_count() + 2;
  std::atomic<unsigned> ended{0};
  std::vector<std::string> errors(hung);
  for (unsigned i = 0; i < hung; ++i) {
    // Arguments go in as parameters, not captures: a coroutine's parameters are copied into its
    // frame, while the temporary lambda, and any captures, end with this statement.
    rt::spawn([](std::shared_ptr<HttpClient> c, std::string url, std::string* error, std::atomic<unsigned>* ended) -> rt::Task<void> {
      auto r = co_await c->send(get(url));
      *error = r ? "answered" : r.error();
      ++*ended;
    }(client, silent.url("/hang"), &errors[i], &ended));
  }
  while (silent.heads().size() < hung) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  auto done = std::async(std::launch::async, [&] { return send(*client, get(answering.url("/"))); });
  // A guard against a hang, not a measurement: a starved client never gets here.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto answer = done.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, "ok");
  // None of the hung requests had ended while the other one was answered.
  EXPECT_EQ(ended.load(), 0u);

  silent.close_held();  // the server closes: the hung requests end
  while (ended.load() < hung) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Each hung request ends as a send error once the server closes.
  for (const auto& e : errors) EXPECT_THAT(e, StartsWith("error sending request for url (http://127.0.0.1:"));
}

}  // namespace
}  // namespace qb::net
