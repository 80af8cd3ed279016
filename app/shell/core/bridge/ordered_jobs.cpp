/*
 * Runs page jobs on the runtime's workers, either each as a task of its own or queued in
 * `OrderedJobs` and run one at a time in push order. `draining_`, kept under the mutex, makes sure
 * at most one drain task exists. `push` spawns one only when none is running. A job that throws is
 * logged and the loop goes on.
 */
#include "base/log.hpp"
#include "shell/core/bridge/ordered_jobs.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

#include "runtime/runtime.hpp"

namespace qb::shell::core {

namespace {

void run_logged(const std::function<void()>& job, const char* what) {
  try {
    job();
  } catch (const std::exception& e) {
    log::get(targets::shell)->warn("[bridge] {} failed: {}", what, e.what());
  } catch (...) {
    log::get(targets::shell)->warn("[bridge] {} failed", what);
  }
}

rt::Task<void> run_task(std::function<void()> job) {
  run_logged(job, "a job");
  co_return;
}

}  // namespace

void run_apart(std::function<void()> job) { rt::spawn(run_task(std::move(job))); }

struct OrderedJobsDrain {
  static rt::Task<void> run(std::shared_ptr<OrderedJobs> jobs) {
    jobs->drain();
    co_return;
  }
};

void OrderedJobs::push(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // A running drain will reach this job; spawning a second one could run two jobs at once and
    // lose their order.
    if (draining_) return;
    draining_ = true;
  }
  rt::spawn(OrderedJobsDrain::run(shared_from_this()));
}

void OrderedJobs::drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      // The flag is cleared under the same lock that finds the queue empty, so a later `push` sees
      // false and spawns a fresh drain.
      if (jobs_.empty()) {
        draining_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs outside the lock, so a job may itself call `push` without deadlocking.
    run_logged(job, "an ordered job");
  }
}

}  // namespace qb::shell::core
