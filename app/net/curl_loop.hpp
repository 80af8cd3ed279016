#pragma once
// The client's one I/O thread: a curl multi handle driven by curl_multi_poll. Transfers are
// handed in from any thread under a lock and the thread is woken with curl_multi_wakeup; a
// transfer that never ends holds nothing but its own connection, until it stalls.
#include <curl/curl.h>

#include <expected>
#include <memory>
#include <mutex>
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
  explicit CurlLoop(CURLM* multi);
  void run();
  bool take_incoming();  // false once stopping
  void reap_finished();
  void end_stalled();
  int poll_timeout_ms() const;  // until the next stall is due, at most a minute

  CURLM* multi_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  bool stopping_ = false;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;  // the I/O thread's own
  std::thread thread_;
};

}  // namespace qb::net
