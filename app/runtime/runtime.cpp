#include "runtime.hpp"

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <sched.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace qb::rt {
namespace {

// The pools live as long as the process and are never destroyed: a task still running at
// exit must not meet a joined pool or torn-down statics.
asio::thread_pool& worker_pool() {
  static auto* pool = new asio::thread_pool(worker_count());
  return *pool;
}

asio::thread_pool& file_pool() {
  // Document reads and writes; a few threads so one slow disk does not hold the rest.
  static auto* pool = new asio::thread_pool(4);
  return *pool;
}

std::mutex poster_mutex;
std::function<void(std::function<void()>)> main_poster;

}  // namespace

unsigned worker_count() {
  if (const char* v = std::getenv("QUILLBOX_WORKER_THREADS")) {
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n > 0 && n <= 1024) return static_cast<unsigned>(n);
  }
  // The processors this process may run on, not the machine's: pinned to two of eight, eight
  // workers would only take turns on two.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

asio::any_io_executor workers() { return worker_pool().get_executor(); }
asio::any_io_executor blocking_pool() { return file_pool().get_executor(); }

void spawn(Task<void> task) {
  asio::co_spawn(workers(), std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      spdlog::warn("task ended with an exception: {}", ex.what());
    } catch (...) {
      spdlog::warn("task ended with an unknown exception");
    }
  });
}

namespace detail {

std::string thrown_job_error(std::exception_ptr e) {
  std::string what = "an unknown exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  spdlog::warn("a blocking job threw: {}", what);
  return "The file operation failed unexpectedly: " + what + ".";
}

}  // namespace detail

Task<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

void set_main_poster(std::function<void(std::function<void()>)> poster) {
  std::lock_guard lock(poster_mutex);
  main_poster = std::move(poster);
}

void post_to_main(std::function<void()> fn) {
  std::function<void(std::function<void()>)> poster;
  {
    std::lock_guard lock(poster_mutex);
    poster = main_poster;
  }
  if (poster) poster(std::move(fn));
  else fn();
}

}  // namespace qb::rt
