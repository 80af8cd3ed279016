// A slow service against the stand-in: an answer that takes its time is waited for, a head
// that trickles is not, whatever each of its lines does.
#include <gtest/gtest.h>

#include <future>

#include "net/http.hpp"
#include "runtime/runtime.hpp"
#include "service/standin.hpp"

namespace qb::net {
namespace {

using namespace std::chrono_literals;
using standin::Canned;
using Outcome = std::expected<Response, std::string>;

class SlowService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start().has_value());
    service.set_check_xsrf(false);
  }
  std::shared_ptr<HttpClient> client(TimeLimits limits = {}) {
    auto built = HttpClient::build({nullptr, "QuillboxDesktop/0.1.0 (test)", 5, "", limits});
    EXPECT_TRUE(built.has_value()) << built.error();
    return *built;
  }
  // The outcome, or a failure of the test past `guard`: a guard against a hang.
  Outcome send_within(std::shared_ptr<HttpClient> c, Request r, std::chrono::seconds guard) {
    auto done = std::async(std::launch::async, [c, r] { return rt::block_on(c->send(r)); });
    if (done.wait_for(guard) != std::future_status::ready) {
      service.stop();  // lets the request end, so the test does not hang on it
      ADD_FAILURE() << "no outcome within " << guard.count() << " s";
    }
    return done.get();
  }
  Request post(const std::string& path, std::size_t body_size) {
    Request r;
    r.method = "POST";
    r.url = service.site_url() + path;
    r.header("Accept", "application/json");
    r.body = {std::string(body_size, 's')};
    return r;
  }

  standin::StandIn service;
};

// The shipped limits: the service keeps silent for 90 s over a large scan, then answers.
// Given up early, the service would keep the document and a retry would make a second one.
TEST_F(SlowService, an_upload_answered_after_90_s_of_silence_is_taken) {
  Canned slow = Canned::json(200, R"({"uuid":"0f6c"})");
  slow.delay_ms = 90'000;
  service.respond("POST", "/upload", slow);
  auto started = std::chrono::steady_clock::now();
  auto answer = send_within(client(), post("/upload", 4 * 1024 * 1024), 110s);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 90s);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"uuid":"0f6c"})");
  EXPECT_EQ(service.count("POST", "/upload"), 1u);
}

TimeLimits short_limits() {
  TimeLimits t;
  t.connect = t.answer = t.head = t.rate_window = 2s;
  return t;
}

TEST_F(SlowService, an_answer_is_waited_for_up_to_the_answer_bound) {
  Canned late = Canned::json(200, "{}");
  late.delay_ms = 1'200;
  service.respond("POST", "/late", late);
  Canned never = Canned::json(200, "{}");
  never.hang = true;
  service.respond("POST", "/never", never);

  auto answer = send_within(client(short_limits()), post("/late", 1024), 10s);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, "{}");
  auto none = send_within(client(short_limits()), post("/never", 1024), 10s);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "error sending request for url (" + service.site_url() + "/never): no answer within 2 s");
}

// Each line comes well inside the head's bound; the head as a whole does not.
TEST_F(SlowService, a_head_that_trickles_a_line_at_a_time_fails_at_the_head_bound) {
  Canned trickle;
  trickle.trickle_head_ms = 500;
  service.respond("POST", "/login", trickle);
  auto answer = send_within(client(short_limits()), post("/login", 64), 10s);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "error sending request for url (" + service.site_url() + "/login): the answer's head took longer than 2 s");
}

}  // namespace
}  // namespace qb::net
