// When the client answers and how much of a body it takes: bodies read only where wanted, a
// silent connection given up after the stall limit, a body cut off at its request's limit.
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

std::shared_ptr<HttpClient> make_client(std::chrono::seconds stall_limit = 60s) {
  ClientConfig config;
  config.user_agent = "QuillboxDesktop/0.1.0 (test)";
  config.stall_limit = stall_limit;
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

TEST(HttpBody, slow_body_that_keeps_moving_is_read_whole) {
  // Each byte comes well inside the stall limit; the whole body takes longer than it.
  RawServer server([](const std::string&) {
    return RawServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\n", false,
                             stream::trickle("trickl", 300ms)};
  });
  auto answer = send_within(make_client(1s), get(server.url("/slow"), read_on_success, 1024));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, "trickl");
}

// The whole body fits the socket's buffers; the server takes it slower than the stall limit.
TEST(HttpBody, slow_upload_that_keeps_moving_is_sent_whole) {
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
  auto answer = send_within(make_client(1s), r);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, "ok");
}

struct StallCase {
  const char* name;
  std::string head;  // sent before the server falls silent
  const char* description;
};

class Stall : public ::testing::TestWithParam<StallCase> {};

TEST_P(Stall, silent_connection_fails_after_the_stall_limit) {
  const auto& c = GetParam();
  RawServer server([&](const std::string&) { return RawServer::Answer{c.head, false, stream::silence}; });
  auto client = make_client(1s);
  auto started = std::chrono::steady_clock::now();
  auto answer = send_within(client, get(server.url("/quiet")));
  ASSERT_FALSE(answer.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(answer.error(), std::string(c.description) + " for url (" + server.url("/quiet") + "): no data moved for 1 s");
}

INSTANTIATE_TEST_SUITE_P(
    Phases, Stall,
    ::testing::Values(StallCase{"before_the_head", "", "error sending request"},
                      StallCase{"within_the_head", "HTTP/1.1 200 OK\r\nX-Half:", "error sending request"},
                      StallCase{"after_the_head", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf",
                                "request or response body error"}),
    [](const auto& info) { return std::string(info.param.name); });

// The I/O thread looks for stalls only when the earliest of them can be due: a transfer that
// keeps moving pushes its own deadline on, and must neither stall nor hold back another's.
TEST(HttpBody, silent_request_stalls_on_time_beside_one_that_keeps_moving) {
  RawServer moving([](const std::string&) {
    return RawServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n", false,
                             stream::trickle("trickle body", 300ms)};
  });
  RawServer silent([](const std::string&) { return RawServer::Answer{"", false, stream::silence}; });
  auto client = make_client(1s);
  auto slow = std::async(std::launch::async, [&] { return send_within(client, get(moving.url("/slow"))); });
  std::this_thread::sleep_for(400ms);  // the first stall check is now due before the silent request's
  auto started = std::chrono::steady_clock::now();
  auto quiet = send_within(client, get(silent.url("/quiet")));
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(quiet.has_value());
  EXPECT_EQ(quiet.error(), "error sending request for url (" + silent.url("/quiet") + "): no data moved for 1 s");
  EXPECT_GE(waited, 1s);
  // The stall was found while the moving answer was still arriving (it ends after 3.6 s),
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
