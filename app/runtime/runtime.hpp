#pragma once
// The async runtime: a pool of workers for tasks, a blocking pool for file work, timers,
// and posting closures to the main (GUI) thread.
#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

#include "oneshot.hpp"
#include "task.hpp"

namespace qb::rt {

// Workers: QUILLBOX_WORKER_THREADS when it is a positive number, else one per processor the
// process may run on.
unsigned worker_count();

// The worker pool's executor; the pools are created on first use.
asio::any_io_executor workers();
asio::any_io_executor blocking_pool();

// Starts a detached task on the workers. An exception it throws is logged and dropped;
// the pool goes on.
void spawn(Task<void> task);

// Sleeps without holding a worker.
Task<void> sleep_for(std::chrono::milliseconds d);

namespace detail {
template <class R>
inline constexpr bool is_error_value = false;
template <class T>
inline constexpr bool is_error_value<std::expected<T, std::string>> = true;

// The one sentence of a blocking job that threw; logged, since only a bug throws there.
std::string thrown_job_error(std::exception_ptr e);
inline constexpr const char* kJobLost = "The file operation ended without an answer.";
}  // namespace detail

// Runs `f` on the blocking pool and resumes on a worker with its result. `f` answers an error
// value; one that throws, or that never runs, answers one too, so no exception leaves the pool
// (asio would end the process) and the caller never reads a missing value.
template <class F>
Task<std::invoke_result_t<F>> blocking(F f) {
  using R = std::invoke_result_t<F>;
  static_assert(detail::is_error_value<R>, "blocking() needs a std::expected<T, std::string>");
  auto [sender, rx] = oneshot<R>();
  asio::post(blocking_pool(), [f = std::move(f), tx = std::move(sender)]() mutable {
    try {
      tx.send(f());
    } catch (...) {
      tx.send(R(std::unexpected(detail::thrown_job_error(std::current_exception()))));
    }
  });
  auto r = co_await rx.recv();
  if (!r) co_return R(std::unexpected(std::string(detail::kJobLost)));
  co_return std::move(*r);
}

// The main thread's poster, installed by the window shell; until then closures run inline
// on the calling thread (tests without a display).
void set_main_poster(std::function<void(std::function<void()>)> poster);
void post_to_main(std::function<void()> fn);

// Runs a task to its end from a thread that is not a worker (tests, tools).
template <class T>
T block_on(Task<T> task) {
  std::promise<T> p;
  auto f = p.get_future();
  asio::co_spawn(workers(), std::move(task), [&p](std::exception_ptr e, auto... v) {
    if (e) p.set_exception(e); else p.set_value(std::move(v)...);
  });
  return f.get();
}
inline void block_on(Task<void> task) {
  std::promise<void> p;
  auto f = p.get_future();
  asio::co_spawn(workers(), std::move(task), [&p](std::exception_ptr e) {
    if (e) p.set_exception(e); else p.set_value();
  });
  f.get();
}

}  // namespace qb::rt
