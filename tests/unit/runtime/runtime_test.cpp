/*
 * Exercises the qb::rt coroutine runtime through its free functions: spawn, block_on, sleep_for,
 * the oneshot channel with recv and recv_for, blocking jobs, worker_count, Strand and
 * post_to_workers. Each test drives its work to an end with block_on on the test thread and checks
 * the value or error text that comes back. Tests share process state: the worker pool those
 * functions reach, the QUILLBOX_WORKER_THREADS variable they set and unset, and the static
 * Counted::live count. A test that leaves the variable set or a Counted alive would change the
 * counts later tests see.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <future>
#include <new>
#include <string>
#include <utility>
#include <vector>
#include <stdexcept>
#include <thread>

#include "runtime/runtime.hpp"
#include "runtime/strand.hpp"

using namespace std::chrono_literals;
namespace rt = qb::rt;

namespace {

// The throw comes before any suspension; the co_return is there only so that the body is a
// coroutine.
rt::Task<void> throws() {
  throw std::runtime_error("boom");
  co_return;
}

// Suspends on the runtime's timer for d, so the caller waits across a resumption before getting v.
rt::Task<int> answer_after(std::chrono::milliseconds d, int v) {
  co_await rt::sleep_for(d);
  co_return v;
}

}  // namespace

TEST(Runtime, a_task_that_throws_does_not_kill_the_pool) {
  // Eight tasks whose exceptions leave the coroutine body; if one ended a worker, the block_on
  // below could not be answered.
  for (int i = 0; i < 8; ++i) rt::spawn(throws());
  EXPECT_EQ(rt::block_on(answer_after(1ms, 7)), 7);
  // Let the failed tasks finish their log lines before the process tears down its logger.
  std::this_thread::sleep_for(100ms);
}

TEST(Runtime, a_thousand_spawned_tasks_all_complete) {
  std::atomic<int> done{0};
  // A single oneshot ends the wait, so the test does not poll `done`.
  auto [tx, rx] = rt::oneshot<int>();
  // The shared_ptr lets all 1000 tasks hold the one sender, though only the task that brings the
  // count to 1000 sends.
  auto sender = std::make_shared<rt::OneShotSender<int>>(std::move(tx));
  for (int i = 0; i < 1000; ++i) {
    // State comes in as parameters, not captures: parameters are copied into the coroutine frame,
    // while captures would belong to the temporary lambda, which is gone once the call has
    // returned the task.
    rt::spawn([](std::atomic<int>& d, std::shared_ptr<rt::OneShotSender<int>> s) -> rt::Task<void> {
      co_await rt::sleep_for(1ms);
      // fetch_add returns the old value, so +1 is this task's own count; only one task sees 1000,
      // which gives exactly one send.
      if (d.fetch_add(1) + 1 == 1000) s->send(1000);
    }(done, sender));
  }
  // The 20s bound turns a lost task into a failure rather than a hang.
  auto r = rt::block_on(rx.recv_for(20s));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, 1000);
  EXPECT_EQ(done.load(), 1000);
}

TEST(OneShot, a_dropped_sender_wakes_the_receiver_with_channel_closed) {
  auto [tx, rx] = rt::oneshot<int>();
  std::thread dropper([s = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    // Moving into a local ends the sender inside the body after the 20ms sleep, so the receiver is
    // already waiting when the channel closes.
    auto gone = std::move(s);
  });
  auto r = rt::block_on(rx.recv());
  dropper.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "channel closed");
}

TEST(OneShot, a_value_sent_before_the_wait_is_received) {
  auto [tx, rx] = rt::oneshot<std::string>();
  // The send happens before any recv, so the channel has to hold the value until it is asked for.
  tx.send("ready");
  auto r = rt::block_on(rx.recv());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "ready");
}

TEST(OneShot, the_deadline_answers_timed_out_and_a_late_value_goes_nowhere) {
  auto [tx, rx] = rt::oneshot<int>();
  // Nobody sends, so only the 30ms deadline can end the wait.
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
  // The 10s bound is far past the 10ms sleep, so success shows the value arrived before the
  // deadline.
  auto r = rt::block_on(rx.recv_for(10s));
  sender.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 9);
}

TEST(Runtime, blocking_work_runs_off_the_workers_and_returns_its_value) {
  auto r = rt::block_on([]() -> rt::Task<std::expected<std::thread::id, std::string>> {
    co_return co_await rt::blocking([]() -> std::expected<std::thread::id, std::string> {
      return std::this_thread::get_id();
    });
  }());
  ASSERT_TRUE(r.has_value()) << r.error();
  // An id unlike the test thread's shows the job did not run on the thread blocked in block_on.
  EXPECT_NE(*r, std::this_thread::get_id());
}

// More throwing jobs than the pool has threads: an escaped exception would end a thread (and
// the process), so the last, ordinary job shows the pool went on.
TEST(Runtime, a_blocking_job_that_throws_answers_an_error_value_and_the_pool_goes_on) {
  using Answer = std::expected<int, std::string>;
  auto answers = rt::block_on([]() -> rt::Task<std::vector<Answer>> {
    auto std_error = []() -> Answer { throw std::runtime_error("disk on fire"); };
    auto other = []() -> Answer { throw 42; };
    auto own_error = []() -> Answer { return std::unexpected(std::string("No such file.")); };
    auto fine = []() -> Answer { return 7; };
    std::vector<Answer> out;
    // Unary plus turns each captureless lambda into a function pointer, so both arms of ?: have
    // one type; even i throws a std::runtime_error, odd i throws an int.
    for (int i = 0; i < 8; ++i) out.push_back(co_await rt::blocking(i % 2 == 0 ? +std_error : +other));
    out.push_back(co_await rt::blocking(own_error));
    out.push_back(co_await rt::blocking(fine));
    co_return out;
  }());
  // Eight throwing jobs, then own_error and fine: 10 answers.
  ASSERT_EQ(answers.size(), 10u);
  for (int i = 0; i < 8; ++i) {
    ASSERT_FALSE(answers[i].has_value());
    // A std::exception's what() text goes into the message; anything else is reported as an
    // unknown exception.
    EXPECT_EQ(answers[i].error(), i % 2 == 0 ? "The file operation failed unexpectedly: disk on fire."
                                             : "The file operation failed unexpectedly: an unknown exception.");
  }
  // An error the job returns itself comes back unchanged, not wrapped in the failure text.
  EXPECT_EQ(answers[8], Answer(std::unexpected(std::string("No such file."))));
  EXPECT_EQ(answers[9], Answer(7));
}

TEST(Runtime, a_blocking_job_without_a_value_that_throws_answers_an_error_value) {
  auto r = rt::block_on([]() -> rt::Task<std::expected<void, std::string>> {
    // The void form of blocking takes the same path: the escaped exception becomes the error
    // value.
    auto job = []() -> std::expected<void, std::string> { throw std::bad_alloc(); };
    co_return co_await rt::blocking(job);
  }());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "The file operation failed unexpectedly: std::bad_alloc.");
}

TEST(Runtime, worker_count_follows_the_variable) {
  // The third argument 1 overwrites any value already set.
  setenv("QUILLBOX_WORKER_THREADS", "3", 1);
  EXPECT_EQ(rt::worker_count(), 3u);
  setenv("QUILLBOX_WORKER_THREADS", "zero", 1);
  // A value that is not a number still gives at least one worker; the exact fallback is not
  // checked.
  EXPECT_GE(rt::worker_count(), 1u);
  // Unset so that the next test counts processors, not this variable.
  unsetenv("QUILLBOX_WORKER_THREADS");
}

// A process pinned to fewer processors than the machine has gets one worker for each of them.
TEST(Runtime, worker_count_follows_the_processors_the_process_may_use) {
  unsetenv("QUILLBOX_WORKER_THREADS");
  cpu_set_t allowed;
  // Pid 0 asks for the calling thread's mask.
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // Finds the lowest processor the process may use; the mask just read is not empty, so the loop
  // ends.
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  unsigned counted = 0;
  // On a thread of its own, so that the pinning stays there.
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // Pid 0 pins only this thread, so the test thread's mask is untouched; if pinning fails,
    // counted stays 0 and the check below fails.
    if (sched_setaffinity(0, sizeof one, &one) == 0) counted = rt::worker_count();
  });
  pinned.join();
  EXPECT_EQ(counted, 1u);
}

namespace {

// Counts its live copies, so that a binding destroyed twice or never shows in the count.
struct Counted {
  // One count for every instance; the test at the end of the bindings checks it is back at 0.
  static inline std::atomic<int> live{0};
  std::string text = std::string(64, 'x');  // on the heap: a double destruction is a double free
  Counted() { ++live; }
  // Declaring this move constructor removes the implicit copy constructor, so every Counted is
  // made by one of these two constructors and the count is exact.
  Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++live; }
  ~Counted() { --live; }
};

rt::Task<std::pair<Counted, Counted>> counted_pair() {
  // An await before the return, so the pair is built after a possible suspension and then moved
  // out through the task.
  co_await rt::sleep_for(0ms);
  co_return std::pair<Counted, Counted>{};
}

// The shapes our coroutines use: a pair bound by value across a suspension, in a loop, from
// an awaited result, and the one-shot's two ends.
rt::Task<int> bindings_across_suspensions() {
  std::size_t seen = 0;
  for (int i = 0; i < 3; ++i) {
    // Each pair holds two 64-character strings.
    auto [a, b] = std::pair<Counted, Counted>{};
    co_await rt::sleep_for(0ms);
    // Adds 128 for each of the three passes: 384.
    seen += a.text.size() + b.text.size();
  }
  auto [c, d] = co_await counted_pair();
  auto [tx, rx] = rt::oneshot<int>();
  // 384 plus the 64 and 64 of c and d gives 512.
  tx.send(static_cast<int>(seen + c.text.size() + d.text.size()));
  auto got = co_await rx.recv();
  // -1 stands for a channel error, which makes the check below fail.
  co_return got.value_or(-1);
}

}  // namespace

TEST(Runtime, structured_bindings_in_a_coroutine_are_destroyed_once) {
  // 8 * 64 = 512, the sum worked out in the coroutine.
  EXPECT_EQ(rt::block_on(bindings_across_suspensions()), 8 * 64);
  // Zero live objects means every binding and temporary was destroyed exactly once.
  EXPECT_EQ(Counted::live.load(), 0);
}

TEST(Strand, runs_one_at_a_time_in_order_off_the_queueing_thread) {
  rt::Strand jobs;
  constexpr int kJobs = 300;
  std::vector<int> order;  // unguarded on purpose: two jobs at once would be a race
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false}, on_caller{false};
  std::promise<void> done;
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < kJobs; ++i) {
    jobs.post([&, i] {
      // A non-zero old value means another job was still inside when this one began.
      if (running.fetch_add(1) != 0) overlapped = true;
      if (std::this_thread::get_id() == caller) on_caller = true;
      order.push_back(i);
      // Yielding on every seventh job lets another thread start the next job if the strand allowed
      // overlap.
      if (i % 7 == 0) std::this_thread::yield();
      running.fetch_sub(1);
      // Job 13 throws after its bookkeeping; the later jobs still arriving, in order, show a
      // failing job does not stop the queue.
      if (i == 13) throw std::runtime_error("a failing job");
      if (i == kJobs - 1) done.set_value();
    });
  }
  // Only the last job sets the promise, so readiness means all 300 have run.
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(on_caller);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(order[i], i);
}

TEST(Strand, a_job_apart_runs_while_the_queue_is_busy) {
  // With a single worker, the blocked strand job would hold the only thread and the job posted
  // apart could not run.
  if (rt::worker_count() < 2) GTEST_SKIP() << "needs two workers";
  rt::Strand jobs;
  std::promise<void> release, queued_ran, apart_ran;
  auto released = release.get_future().share();
  // The first strand job blocks its thread until release is set; the shared_future is copied into
  // the lambda.
  jobs.post([released] { released.wait(); });
  jobs.post([&] { queued_ran.set_value(); });
  // post_to_workers bypasses the strand, so this job need not wait behind the blocked one.
  rt::post_to_workers([&] { apart_ran.set_value(); });
  // The long job holds the queue, yet the message apart is answered.
  ASSERT_EQ(apart_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto queued = queued_ran.get_future();
  // A zero wait checks the second strand job has not run while the first still holds the queue.
  EXPECT_EQ(queued.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Releasing the first job lets the queue move on to the second.
  release.set_value();
  EXPECT_EQ(queued.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}
