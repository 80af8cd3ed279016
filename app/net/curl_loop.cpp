#include "curl_loop.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace qb::net {

std::expected<std::unique_ptr<CurlLoop>, std::string> CurlLoop::start() {
  CURLM* multi = curl_multi_init();
  if (!multi) return std::unexpected("curl could not create its transfer loop");
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 256L);
  std::unique_ptr<CurlLoop> loop(new CurlLoop(multi));
  loop->thread_ = std::thread([l = loop.get()] { l->run(); });
  return loop;
}

CurlLoop::CurlLoop(CURLM* multi) : multi_(multi) {}

CurlLoop::~CurlLoop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  if (thread_.joinable()) thread_.join();
  for (auto& [easy, transfer] : active_) curl_multi_remove_handle(multi_, easy);
  active_.clear();
  incoming_.clear();
  curl_multi_cleanup(multi_);
}

void CurlLoop::submit(std::unique_ptr<Transfer> transfer) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    first = incoming_.empty();
    incoming_.push_back(std::move(transfer));
  }
  // A wake-up is already on its way when the queue was not empty.
  if (first) curl_multi_wakeup(multi_);
}

bool CurlLoop::take_incoming() {
  std::vector<std::unique_ptr<Transfer>> batch;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    batch.swap(incoming_);
  }
  for (auto& t : batch) {
    CURL* easy = t->easy();
    if (CURLMcode rc = curl_multi_add_handle(multi_, easy); rc != CURLM_OK) {
      t->finish(CURLE_FAILED_INIT);
      continue;
    }
    active_.emplace(easy, std::move(t));
  }
  return true;
}

void CurlLoop::reap_finished() {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;
    auto it = active_.find(easy);
    curl_multi_remove_handle(multi_, easy);
    if (it == active_.end()) continue;
    it->second->finish(code);
    active_.erase(it);
  }
}

void CurlLoop::end_stalled() {
  const auto now = Transfer::Clock::now();
  for (auto it = active_.begin(); it != active_.end();) {
    if (it->second->stall_deadline() > now) {
      ++it;
      continue;
    }
    curl_multi_remove_handle(multi_, it->first);
    it->second->stall();
    it = active_.erase(it);
  }
}

int CurlLoop::poll_timeout_ms() const {
  using namespace std::chrono;
  auto wait = milliseconds(60'000);
  const auto now = Transfer::Clock::now();
  for (const auto& [easy, transfer] : active_)
    wait = std::min(wait, ceil<milliseconds>(transfer->stall_deadline() - now));
  return static_cast<int>(std::max(wait, milliseconds(0)).count());
}

void CurlLoop::run() {
  pthread_setname_np(pthread_self(), "qb-http-io");
  while (take_incoming()) {
    int running = 0;
    curl_multi_perform(multi_, &running);
    reap_finished();
    end_stalled();
    // Returns early for curl's own timers, socket activity, or a wake-up from submit().
    curl_multi_poll(multi_, nullptr, 0, poll_timeout_ms(), nullptr);
  }
}

}  // namespace qb::net
