/*
 * Runs pushed jobs one after another in push order. push queues a job and spawns a drain task only
 * when none is running, and that task pops and runs jobs until the queue is empty, logging any
 * exception a job throws.
 */
#include "base/log.hpp"
#include "shell/core/ordered_jobs.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

#include "runtime/runtime.hpp"

namespace qb::shell::core {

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
      if (jobs_.empty()) {
        // The flag is cleared under the same lock that push checks, so a job pushed now starts a
        // fresh drain rather than waiting forever.
        draining_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      log::get(targets::shell)->warn("[bridge] an ordered job failed: {}", e.what());
    } catch (...) {
      log::get(targets::shell)->warn("[bridge] an ordered job failed");
    }
  }
}

}  // namespace qb::shell::core
