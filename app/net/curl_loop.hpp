#pragma once
// The client's one I/O thread: a curl multi handle driven by its socket interface on our own
// epoll set, so each wake-up costs curl only the transfers whose sockets or timers are due,
// not a pass over every transfer under way. Transfers are handed in from any thread through a
// lock-free list and the thread is woken through an eventfd; a transfer that never ends holds
// nothing but its own connection, until one of its bounds ends it.
#include <curl/curl.h>

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "curl_transfer.hpp"

namespace qb::net {

class CurlLoop {
 public:
  static std::expected<std::unique_ptr<CurlLoop>, std::string> start();
  // Stops the thread; transfers still running end with their channel closed.
  ~CurlLoop();
  CurlLoop(const CurlLoop&) = delete;
  CurlLoop& operator=(const CurlLoop&) = delete;

  void submit(std::unique_ptr<Transfer> transfer);

 private:
  using Clock = Transfer::Clock;
  CurlLoop(CURLM* multi, int epoll, int wake);
  void run();
  bool wait_and_dispatch();  // false once stopping
  bool take_incoming();      // false once stopping
  std::vector<std::unique_ptr<Transfer>> drain_incoming();
  void run_due_timer();
  void reap_finished();
  void end_overdue();
  int wait_ms() const;  // until curl's timer or the earliest deadline, at most a minute
  void wake();

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* registered);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);

  CURLM* multi_;
  int epoll_;
  int wake_;  // eventfd: submit() and the destructor knock on it
  // Newest first. Many workers hand transfers in at once; under a lock they waited on each other.
  struct Incoming {
    std::unique_ptr<Transfer> transfer;
    Incoming* next;
  };
  std::atomic<Incoming*> incoming_{nullptr};
  std::atomic<bool> stopping_{false};
  // The I/O thread's own from here on.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
  std::optional<Clock::time_point> curl_due_;  // when curl wants its timeout action
  // No transfer's deadline comes before this: a transfer whose deadline comes sooner lowers
  // it itself (Transfer::watch), so the transfers are scanned only when it comes.
  Clock::time_point check_at_ = Clock::time_point::max();
  std::thread thread_;
};

}  // namespace qb::net
