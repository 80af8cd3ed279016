#pragma once
// Jobs that must keep an order without a thread of their own: a strand runs them on the
// workers one at a time, in the order they were posted, and holds no worker between them.
#include <asio/strand.hpp>

#include <functional>

#include "runtime.hpp"

namespace qb::rt {

// Any thread: runs `job` on a worker as a job of its own, never on the calling thread. A job
// that throws is logged; the pool goes on.
void post_to_workers(std::function<void()> job);

class Strand {
 public:
  Strand();
  // Any thread. A job that throws is logged; the next one still runs.
  void post(std::function<void()> job);

 private:
  asio::strand<asio::any_io_executor> strand_;
};

}  // namespace qb::rt
