#pragma once
// Jobs run on the runtime's workers one at a time, in the order they were queued: the parts
// of a view's long messages are put together in the order its page sent them, yet none is
// read on the main thread. A complete message runs apart, so no call waits behind another.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace qb::shell::core {

// Any thread: runs `job` on a worker as a task of its own. A job that throws is logged.
void run_apart(std::function<void()> job);

class OrderedJobs : public std::enable_shared_from_this<OrderedJobs> {
 public:
  // Any thread. A job that throws is logged; the next one still runs.
  void push(std::function<void()> job);

 private:
  friend struct OrderedJobsDrain;
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool draining_ = false;
};

}  // namespace qb::shell::core
