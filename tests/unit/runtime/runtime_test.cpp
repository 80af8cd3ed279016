#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "runtime/runtime.hpp"

using namespace std::chrono_literals;
namespace rt = qb::rt;

namespace {

rt::Task<void> throws() {
  throw std::runtime_error("boom");
  co_return;
}

rt::Task<int> answer_after(std::chrono::milliseconds d, int v) {
  co_await rt::sleep_for(d);
  co_return v;
}

}  // namespace

TEST(Runtime, a_task_that_throws_does_not_kill_the_pool) {
  for (int i = 0; i < 8; ++i) rt::spawn(throws());
  EXPECT_EQ(rt::block_on(answer_after(1ms, 7)), 7);
  // Let the failed tasks finish their log lines before the process tears down its logger.
  std::this_thread::sleep_for(100ms);
}

TEST(Runtime, a_thousand_spawned_tasks_all_complete) {
  std::atomic<int> done{0};
  auto [tx, rx] = rt::oneshot<int>();
  auto sender = std::make_shared<rt::OneShotSender<int>>(std::move(tx));
  for (int i = 0; i < 1000; ++i) {
    rt::spawn([](std::atomic<int>& d, std::shared_ptr<rt::OneShotSender<int>> s) -> rt::Task<void> {
      co_await rt::sleep_for(1ms);
      if (d.fetch_add(1) + 1 == 1000) s->send(1000);
    }(done, sender));
  }
  auto r = rt::block_on(rx.recv_for(20s));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, 1000);
  EXPECT_EQ(done.load(), 1000);
}

TEST(OneShot, a_dropped_sender_wakes_the_receiver_with_channel_closed) {
  auto [tx, rx] = rt::oneshot<int>();
  std::thread dropper([s = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto gone = std::move(s);
  });
  auto r = rt::block_on(rx.recv());
  dropper.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "channel closed");
}

TEST(OneShot, a_value_sent_before_the_wait_is_received) {
  auto [tx, rx] = rt::oneshot<std::string>();
  tx.send("ready");
  auto r = rt::block_on(rx.recv());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "ready");
}

TEST(OneShot, the_deadline_answers_timed_out_and_a_late_value_goes_nowhere) {
  auto [tx, rx] = rt::oneshot<int>();
  auto r = rt::block_on(rx.recv_for(30ms));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "timed out");
  tx.send(5);  // must not crash or resume anything
}

TEST(OneShot, a_value_before_the_deadline_wins) {
  auto [tx, rx] = rt::oneshot<int>();
  std::thread sender([s = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    s.send(9);
  });
  auto r = rt::block_on(rx.recv_for(10s));
  sender.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 9);
}

TEST(Runtime, blocking_work_runs_off_the_workers_and_returns_its_value) {
  auto r = rt::block_on([]() -> rt::Task<std::thread::id> {
    co_return co_await rt::blocking([] { return std::this_thread::get_id(); });
  }());
  EXPECT_NE(r, std::this_thread::get_id());
}

TEST(Runtime, worker_count_follows_the_variable) {
  setenv("QUILLBOX_WORKER_THREADS", "3", 1);
  EXPECT_EQ(rt::worker_count(), 3u);
  setenv("QUILLBOX_WORKER_THREADS", "zero", 1);
  EXPECT_GE(rt::worker_count(), 1u);
  unsetenv("QUILLBOX_WORKER_THREADS");
}
