// When the client answers and how much of a body it takes: bodies read only where wanted,
// each phase of an exchange given up past its time limit, a body cut off at its request's
// limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "net/http.hpp"
#include "runtime/runtime.hpp"
#include "test_servers.hpp"

namespace qb::net {
namespace {

using namespace std::chrono_literals;
using test::RawServer;
namespace stream = test::stream;

using Outcome = std::expected<Response, std::string>;

const std::string kEndlessHead = "HTTP/1.1 200 OK\r\nX-Kind: endless\r\nConnection: close\r\n\r\n";

// Limits a test can wait out: a second each, and a rate of `min_bytes` a second.
TimeLimits quick(std::size_t min_bytes = 16) {
  TimeLimits t;
  t.connect = t.answer = t.head = t.rate_window = 1s;
  t.min_bytes = min_bytes;
  return t;
}

std::shared_ptr<HttpClient> make_client(TimeLimits limits = {}) {
  ClientConfig config;
  config.user_agent = "QuillboxDesktop/0.1.0 (test)";
  config.time_limits = limits;
  auto client = HttpClient::build(std::move(config));
  EXPECT_TRUE(client.has_value()) << client.error();
  return *client;
}

Request get(std::string url, ReadBody read_body = read_always, std::optional<std::size_t> max_body = {}) {
  Request r;
  r.url = std::move(url);
  r.read_body = read_body;
  r.max_body = max_body;
  return r;
}

// The outcome, or a failure of the test when it takes longer than `limit`: a guard against a
// hang, not a measurement. A hung request is left behind rather than waited on.
Outcome send_within(std::shared_ptr<HttpClient> client, Request request, std::chrono::seconds limit = 10s) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto done = promise->get_future();
  std::thread([client, request, promise] { promise->set_value(rt::block_on(client->send(request))); }).detach();
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within " << limit.count() << " s";
    return std::unexpected(std::string("hung"));
  }
  return done.get();
}

struct UnreadCase {
  const char* name;
  ReadBody read_body;
  std::string head;
};

class UnreadBody : public ::testing::TestWithParam<UnreadCase> {};

// The body never ends, so only an answer at the head can come back at all.
TEST_P(UnreadBody, answers_at_the_head_without_downloading_the_body) {
  const auto& c = GetParam();
  RawServer server([&](const std::string&) { return RawServer::Answer{c.head, false, stream::endless()}; });
  auto client = make_client();
  auto answer = send_within(client, get(server.url("/"), c.read_body));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->header("X-Kind"), "endless");
  EXPECT_EQ(answer->body, "");
  EXPECT_EQ(answer->body_error, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, UnreadBody,
    ::testing::Values(UnreadCase{"never_read_200", read_never, kEndlessHead},
                      UnreadCase{"on_success_404", read_on_success,
                                 "HTTP/1.1 404 Not Found\r\nX-Kind: endless\r\nContent-Length: 999999999\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpBody, on_success_reads_the_body_of_a_2xx_answer) {
  RawServer server([](const std::string&) {
    return RawServer::Answer{"HTTP/1.1 201 Created\r\nContent-Length: 4\r\nConnection: close\r\n\r\nmade"};
  });
  auto answer = send_within(make_client(), get(server.url("/"), read_on_success));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, "made");
}

// A redirect's body is never needed, whatever the request reads: an endless one is left behind.
TEST(HttpBody, redirect_with_an_endless_body_is_followed) {
  RawServer server([](const std::string& head) {
    if (head.starts_with("GET /final "))
      return RawServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nend"};
    return RawServer::Answer{"HTTP/1.1 302 Found\r\nLocation: /final\r\nConnection: close\r\n\r\n", false,
                             stream::endless()};
  });
  auto answer = send_within(make_client(), get(server.url("/start")));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->url, server.url("/final"));
  EXPECT_EQ(answer->body, "end");
}

TEST(HttpBody, slow_body_that_keeps_its_rate_is_read_whole) {
  // Three bytes in every window of a second; the whole body takes longer than one.
  RawServer server([](const std::string&) {
    return RawServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\n", false,
                             stream::trickle("trickl", 300ms)};
  });
  auto answer = send_within(make_client(quick(1)), get(server.url("/slow"), read_on_success, 1024));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, "trickl");
}

// The server takes the body slower than a rate window, at far more than the rate.
TEST(HttpBody, slow_upload_that_keeps_its_rate_is_sent_whole) {
  const std::size_t length = 2 * 1024 * 1024;
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  RawServer server(
      [&](const std::string& head) {
        std::size_t early = head.size() - (head.find("\r\n\r\n") + 4);  // body bytes read with the head
        return RawServer::Answer{"", false, stream::read_slowly(length - early, 64 * 1024, 50ms, ok)};
      },
      64 * 1024);
  Request r = get(server.url("/up"));
  r.method = "PUT";
  r.body = {std::string(length, 'y')};
  auto answer = send_within(make_client(quick()), r);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, "ok");
}

struct PaceCase {
  const char* name;
  std::string head;  // sent before the server falls silent
  TimeLimits limits;
  const char* description;
  const char* reason;
};

TimeLimits long_wait_short_head() {
  TimeLimits t = quick();
  t.answer = 30s;  // past the guard of send_within: the head's sooner bound must win
  return t;
}

class Pace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Pace, a_silent_connection_fails_at_the_bound_of_its_phase) {
  const auto& c = GetParam();
  RawServer server([&](const std::string&) { return RawServer::Answer{c.head, false, stream::silence}; });
  auto client = make_client(c.limits);
  auto started = std::chrono::steady_clock::now();
  auto answer = send_within(client, get(server.url("/quiet")));
  ASSERT_FALSE(answer.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(answer.error(), std::string(c.description) + " for url (" + server.url("/quiet") + "): " + c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, Pace,
    ::testing::Values(
        PaceCase{"before_the_head", "", quick(), "error sending request", "no answer within 1 s"},
        // curl hands on whole lines only: half a status line is still no answer.
        PaceCase{"within_the_status_line", "HTTP/1.1 20", quick(), "error sending request", "no answer within 1 s"},
        PaceCase{"within_the_head", "HTTP/1.1 200 OK\r\nX-Half:", long_wait_short_head(), "error sending request",
                 "the answer's head took longer than 1 s"},
        PaceCase{"after_the_head", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", quick(),
                 "request or response body error", "fewer than 16 bytes received in 1 s"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrickleCase {
  const char* name;
  std::string first;  // sent at once
  std::string line;   // then again and again, well inside every bound
  const char* reason;
};

class Trickle : public ::testing::TestWithParam<TrickleCase> {};

// No line sets a bound back: a head that never ends, or interim heads one after another.
TEST_P(Trickle, a_head_that_trickles_is_bounded_in_total) {
  const auto& c = GetParam();
  RawServer server([&](const std::string&) { return RawServer::Answer{c.first, false, stream::repeat(c.line, 200ms)}; });
  auto answer = send_within(make_client(quick()), get(server.url("/trickle")));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "error sending request for url (" + server.url("/trickle") + "): " + c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, Trickle,
    ::testing::Values(TrickleCase{"a_line_at_a_time", "HTTP/1.1 200 OK\r\n", "X-More: yes\r\n",
                                  "the answer's head took longer than 1 s"},
                      TrickleCase{"interim_heads", "", "HTTP/1.1 102 Processing\r\n\r\n", "no answer within 1 s"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpBody, a_body_that_trickles_below_the_rate_fails) {
  RawServer server([](const std::string&) {
    return RawServer::Answer{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false, stream::repeat("x", 200ms)};
  });
  auto answer = send_within(make_client(quick()), get(server.url("/drip")));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "request or response body error for url (" + server.url("/drip") + "): fewer than 16 bytes received in 1 s");
}

// The server reads the head and then nothing: once the socket buffers are full nothing moves.
TEST(HttpBody, an_upload_the_server_stops_taking_fails_at_the_rate) {
  RawServer server([](const std::string&) { return RawServer::Answer{"", true}; }, 64 * 1024);
  Request r = get(server.url("/up"));
  r.method = "PUT";
  r.body = {std::string(16 * 1024 * 1024, 'y')};
  auto answer = send_within(make_client(quick()), r);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "error sending request for url (" + server.url("/up") + "): fewer than 16 bytes sent in 1 s");
}

// A TLS handshake the server never answers: the connection is never there.
TEST(HttpBody, a_connection_that_never_completes_fails_at_the_connect_bound) {
  RawServer server([](const std::string&) { return RawServer::Answer{"", true}; });
  std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  auto answer = send_within(make_client(quick()), get(url));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "error sending request for url (" + url + "): no connection within 1 s");
}

// The I/O thread looks at deadlines only when the earliest of them can be due: a transfer that
// keeps its pace pushes its own deadline on, and must neither fail nor hold back another's.
TEST(HttpBody, silent_request_fails_on_time_beside_one_that_keeps_moving) {
  RawServer moving([](const std::string&) {
    return RawServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n", false,
                             stream::trickle("trickle body", 300ms)};
  });
  RawServer silent([](const std::string&) { return RawServer::Answer{"", false, stream::silence}; });
  auto client = make_client(quick(1));
  auto slow = std::async(std::launch::async, [&] { return send_within(client, get(moving.url("/slow"))); });
  std::this_thread::sleep_for(400ms);  // the first deadline check is now due before the silent request's
  auto started = std::chrono::steady_clock::now();
  auto quiet = send_within(client, get(silent.url("/quiet")));
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(quiet.has_value());
  EXPECT_EQ(quiet.error(), "error sending request for url (" + silent.url("/quiet") + "): no answer within 1 s");
  EXPECT_GE(waited, 1s);
  // The failure was found while the moving answer was still arriving (it ends after 3.6 s),
  // not when its transfer ended.
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
  auto answer = slow.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, "trickle body");
}

struct LimitCase {
  const char* name;
  std::string head;
  RawServer::Stream body;
  bool refused;
};

class BodyLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(BodyLimit, body_longer_than_the_limit_is_a_body_error) {
  const auto& c = GetParam();
  RawServer server([&](const std::string&) { return RawServer::Answer{c.head, false, c.body}; });
  auto client = make_client();
  const std::size_t limit = 256 * 1024;
  auto answer = send_within(client, get(server.url("/json"), read_on_success, limit));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  if (c.refused) {
    EXPECT_EQ(answer->body_error,
              "request or response body error for url (" + server.url("/json") + "): body longer than 262144 bytes");
    EXPECT_EQ(answer->body, "");
  } else {
    EXPECT_EQ(answer->body_error, std::nullopt);
    EXPECT_EQ(answer->body, std::string(limit, 'x'));
  }
}

std::string sized_head(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

RawServer::Stream bytes(std::size_t n) {
  return [n](int c, const std::atomic<bool>&) {
    std::string body(n, 'x');
    ::send(c, body.data(), body.size(), MSG_NOSIGNAL);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, BodyLimit,
    ::testing::Values(LimitCase{"endless_without_a_length", kEndlessHead, stream::endless(), true},
                      LimitCase{"announced_longer", sized_head(256 * 1024 + 1), stream::endless(), true},
                      LimitCase{"unannounced_one_byte_over", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
                                bytes(256 * 1024 + 1), true},
                      LimitCase{"exactly_the_limit", sized_head(256 * 1024), bytes(256 * 1024), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb::net
