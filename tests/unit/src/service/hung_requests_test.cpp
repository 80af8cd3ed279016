#include <cstdlib>

#include "commands/dispatch.hpp"
#include "fixture.hpp"
#include "recording_responder.hpp"

namespace qb::service_test {
namespace {

// Fewer workers than hung requests: a hung request must not hold a worker.
[[maybe_unused]] const bool few_workers = (::setenv("QUILLBOX_WORKER_THREADS", "2", 0), true);

rt::Task<void> download_forever(std::shared_ptr<AuthSession> session) {
  auto ignored = co_await service::download_document(session, "hung");
  (void)ignored;
}

TEST_F(SessionTest, a_sign_in_completes_while_more_requests_hang_than_there_are_workers) {
  Canned hang;
  hang.hang = true;
  service().respond("GET", "/api/document/hung/download", hang);
  for (int i = 0; i < 3; ++i) rt::spawn(download_forever(app.state->session));
  ASSERT_TRUE(service().wait_for_requests(3));

  auto responder = std::make_shared<testing::RecordingResponder>();
  shell::Call call{"login", shell::Json{{"email", "u@example.com"}, {"password", "pw"}}, responder};
  ASSERT_TRUE(dispatch_command(app, call));
  auto answer = responder->wait_value();
  EXPECT_EQ(answer.dump(), R"({"ok":true,"message":null,"isSubscribed":false})");

  // Let the hung requests go so the service's threads are free for the next test.
  service().stop();
  ASSERT_TRUE(service().start().has_value());
}

}  // namespace
}  // namespace qb::service_test
