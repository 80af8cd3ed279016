// PDFs handed over by the system (second launches, the file manager) while the user is signed
// in: however many arrive, one task opens them, one upload at a time, and the window goes to
// the newest. A burst of launches once started an upload and a navigation each.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config.hpp"
#include "io_fixture.hpp"
#include "window/system_pdfs.hpp"

namespace qb::doc_io_test {
namespace {

std::string uuid_of(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

bool opener_running(AppState& state) {
  return state.inner.with([](AppStateInner& in) { return in.pdf_opener_running; });
}

// Polls `done` for up to ten seconds.
template <typename Done>
bool eventually(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The upload answers the n-th upload with uuid_of(n); the first waits until let_go().
class HandedOver : public DocumentIo {
 public:
  void SetUp() override {
    DocumentIo::SetUp();
    service().on(standin::Origin::Site, "POST", "/en/document/upload", [this](const standin::Recorded&) {
      std::unique_lock lock(mutex_);
      int n = ++uploads_;
      most_at_once_ = std::max(most_at_once_, ++in_flight_);
      changed_.notify_all();
      changed_.wait(lock, [&] { return gate_open_ || n > 1; });
      --in_flight_;
      if (n == 1 && first_answer) return *first_answer;
      return standin::Canned::json(200, fmt::format(R"({{"uuid":"{}"}})", uuid_of(n)));
    });
  }
  void TearDown() override {
    let_go();
    DocumentIo::TearDown();
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    gate_open_ = true;
    changed_.notify_all();
  }
  bool wait_uploads(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return uploads_ >= n; });
  }
  int uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  int most_at_once() {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }
  std::optional<standin::Canned> first_answer;  // in place of the first upload's uuid
  std::string pdf(const std::string& name) {
    write_file(dir / name, "%PDF " + name);
    return (dir / name).string();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gate_open_ = false;
  int uploads_ = 0;
  int in_flight_ = 0;
  int most_at_once_ = 0;
};

TEST_F(HandedOver, a_burst_is_opened_one_upload_at_a_time_and_the_newest_wins) {
  sign_in();
  std::string first = pdf("first.pdf");
  request_open_pdf(app, first);
  ASSERT_TRUE(wait_uploads(1));
  std::string last;
  for (int i = 0; i < 200; ++i) request_open_pdf(app, last = pdf(fmt::format("burst {}.pdf", i)));
  let_go();

  ASSERT_TRUE(eventually([&] { return !opener_running(*app.state); }));
  EXPECT_EQ(uploads(), 2);
  EXPECT_EQ(most_at_once(), 1);
  // The first was overtaken while it uploaded: it is known, but the window goes to the last.
  EXPECT_EQ(shell->window->navigations_copy(), std::vector<std::string>{config::editor_document_url(uuid_of(2))});
  EXPECT_EQ(lookup_local_path(*app.state, uuid_of(1)), std::optional<fs::path>(first));
  EXPECT_EQ(lookup_local_path(*app.state, uuid_of(2)), std::optional<fs::path>(last));
  EXPECT_EQ(take_pending_pdf(*app.state), std::nullopt);
  EXPECT_EQ(logs->text(), "info [nav] opening editor at " + config::editor_document_url(uuid_of(2)) + "\n");

  // Once done, the next PDF handed over starts the opener again.
  request_open_pdf(app, pdf("later.pdf"));
  ASSERT_TRUE(eventually([&] { return shell->window->navigations_copy().size() == 2; }));
  EXPECT_EQ(shell->window->navigations_copy()[1], config::editor_document_url(uuid_of(3)));
}

TEST_F(HandedOver, signed_out_the_newest_waits_and_a_later_pdf_still_finds_an_opener) {
  request_open_pdf(app, pdf("a.pdf"));
  ASSERT_TRUE(eventually([&] { return !opener_running(*app.state); }));
  request_open_pdf(app, pdf("b.pdf"));
  ASSERT_TRUE(eventually([&] { return !opener_running(*app.state); }));
  EXPECT_EQ(uploads(), 0);
  EXPECT_TRUE(shell->window->navigations_copy().empty());

  sign_in();
  let_go();
  std::string c = pdf("c.pdf");
  request_open_pdf(app, c);
  ASSERT_TRUE(eventually([&] { return shell->window->navigations_copy().size() == 1; }));
  EXPECT_EQ(lookup_local_path(*app.state, uuid_of(1)), std::optional<fs::path>(c));
  EXPECT_EQ(uploads(), 1);
}

TEST_F(HandedOver, a_failed_upload_that_was_overtaken_goes_on_to_the_newest_not_home) {
  sign_in();
  first_answer = standin::Canned::json(500, "{}");
  request_open_pdf(app, pdf("first.pdf"));
  ASSERT_TRUE(wait_uploads(1));
  request_open_pdf(app, pdf("second.pdf"));
  let_go();
  ASSERT_TRUE(eventually([&] { return !opener_running(*app.state); }));
  EXPECT_EQ(shell->window->navigations_copy(), std::vector<std::string>{config::editor_document_url(uuid_of(2))});
  EXPECT_EQ(logs->text(), "warning post-auth upload failed: Upload failed: HTTP 500\ninfo [nav] opening editor at " +
                              config::editor_document_url(uuid_of(2)) + "\n");
}

}  // namespace
}  // namespace qb::doc_io_test
