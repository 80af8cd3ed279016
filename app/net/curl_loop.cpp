#include "curl_loop.hpp"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <utility>

#include "runtime/runtime.hpp"

namespace qb::net {
namespace {

// What curl should look at on a socket epoll reported. An error or hang-up alone is left to
// curl's own check of the socket, so data still buffered is read before the failure.
int curl_bits(std::uint32_t events) {
  return (events & EPOLLIN ? CURL_CSELECT_IN : 0) | (events & EPOLLOUT ? CURL_CSELECT_OUT : 0);
}

std::uint32_t epoll_bits(int what) {
  return (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
}

}  // namespace

std::expected<std::unique_ptr<CurlLoop>, std::string> CurlLoop::start() {
  int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake;
  const bool watching = epoll >= 0 && wake >= 0 && ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &ev) == 0;
  CURLM* multi = watching ? curl_multi_init() : nullptr;
  if (!multi) {
    if (epoll >= 0) ::close(epoll);
    if (wake >= 0) ::close(wake);
    return std::unexpected("curl could not create its transfer loop");
  }
  std::unique_ptr<CurlLoop> loop(new CurlLoop(multi, epoll, wake));
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 256L);
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &CurlLoop::on_socket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, loop.get());
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &CurlLoop::on_timer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, loop.get());
  loop->thread_ = std::thread([l = loop.get()] { l->run(); });
  return loop;
}

CurlLoop::CurlLoop(CURLM* multi, int epoll, int wake) : multi_(multi), epoll_(epoll), wake_(wake) {}

CurlLoop::~CurlLoop() {
  stopping_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
  for (auto& [easy, transfer] : active_) curl_multi_remove_handle(multi_, easy);
  active_.clear();
  drain_incoming();
  curl_multi_cleanup(multi_);  // may still tell on_socket to forget sockets
  ::close(epoll_);
  ::close(wake_);
}

void CurlLoop::submit(std::unique_ptr<Transfer> transfer) {
  auto* node = new Incoming{std::move(transfer), nullptr};
  Incoming* head = incoming_.load(std::memory_order_relaxed);
  do {
    node->next = head;
  } while (!incoming_.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
  // A wake-up is already on its way when the list was not empty.
  if (!head) wake();
}

std::vector<std::unique_ptr<Transfer>> CurlLoop::drain_incoming() {
  std::vector<std::unique_ptr<Transfer>> batch;
  for (Incoming* node = incoming_.exchange(nullptr, std::memory_order_acquire); node;) {
    batch.push_back(std::move(node->transfer));
    delete std::exchange(node, node->next);
  }
  std::reverse(batch.begin(), batch.end());  // in the order they were handed in
  return batch;
}

void CurlLoop::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);  // a full counter wakes all the same
}

int CurlLoop::on_socket(CURL*, curl_socket_t socket, int what, void* self, void* registered) {
  auto* loop = static_cast<CurlLoop*>(self);
  if (what == CURL_POLL_REMOVE) {
    ::epoll_ctl(loop->epoll_, EPOLL_CTL_DEL, socket, nullptr);  // fails harmlessly once closed
    return 0;
  }
  epoll_event ev{};
  ev.events = epoll_bits(what);
  ev.data.fd = socket;
  // curl keeps the mark with the socket until it says remove; the other operation is the
  // fallback should the set and the mark ever disagree. Failing here would make curl give
  // up the whole multi handle, so a socket that cannot be watched is left to the time limits.
  int op = registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (::epoll_ctl(loop->epoll_, op, socket, &ev) != 0 && (errno == ENOENT || errno == EEXIST))
    ::epoll_ctl(loop->epoll_, op == EPOLL_CTL_MOD ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, socket, &ev);
  if (!registered) curl_multi_assign(loop->multi_, socket, loop);
  return 0;
}

int CurlLoop::on_timer(CURLM*, long timeout_ms, void* self) {
  auto* loop = static_cast<CurlLoop*>(self);
  if (timeout_ms < 0) loop->curl_due_.reset();
  else loop->curl_due_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
  return 0;
}

bool CurlLoop::take_incoming() {
  if (stopping_) return false;
  for (auto& t : drain_incoming()) {
    CURL* easy = t->easy();
    if (CURLMcode rc = curl_multi_add_handle(multi_, easy); rc != CURLM_OK) {
      t->finish(CURLE_FAILED_INIT);
      continue;
    }
    t->watch(&check_at_);
    check_at_ = std::min(check_at_, t->deadline());
    active_.emplace(easy, std::move(t));
  }
  return true;
}

int CurlLoop::wait_ms() const {
  using namespace std::chrono;
  const auto now = Clock::now();
  auto due = std::min(check_at_, now + minutes(1));
  if (curl_due_) due = std::min(due, *curl_due_);
  // Rounded up: waking a little early would only spin until the time comes.
  return static_cast<int>(std::max(ceil<milliseconds>(due - now), milliseconds(0)).count());
}

bool CurlLoop::wait_and_dispatch() {
  epoll_event events[256];
  const int n = ::epoll_wait(epoll_, events, 256, wait_ms());
  auto* end = events + std::max(n, 0);
  // New requests go out before the answers of running ones are read: for a burst of small
  // requests, the last one sent decides when the burst is done.
  if (auto* knock = std::find_if(events, end, [&](const epoll_event& e) { return e.data.fd == wake_; }); knock != end) {
    std::uint64_t count;
    [[maybe_unused]] auto r = ::read(wake_, &count, sizeof count);  // before taking, so no knock is lost
    if (!take_incoming()) return false;
    run_due_timer();
  }
  for (auto* e = events; e != end; ++e) {
    int running = 0;
    if (e->data.fd != wake_) curl_multi_socket_action(multi_, e->data.fd, curl_bits(e->events), &running);
  }
  return true;
}

void CurlLoop::run_due_timer() {
  if (!curl_due_ || *curl_due_ > Clock::now()) return;
  curl_due_.reset();  // curl sets the next one from within the call
  int running = 0;
  curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
}

namespace {

struct Finished {
  std::unique_ptr<Transfer> transfer;
  CURLcode code;
};

// Results go out and handles are freed on the workers: handing a result to its coroutine
// wakes a worker, which costs more than curl's own work for a small answer, and the I/O
// thread has curl to run.
rt::Task<void> finish_on_worker(std::vector<Finished> share) {
  for (auto& f : share) {
    f.transfer->finish(f.code);
    f.transfer.reset();
  }
  co_return;
}

// A task started from a worker would run inline on it, so the I/O thread splits a big batch
// itself and the wake-ups are shared out between workers.
void finish_on_workers(std::vector<Finished> batch) {
  static const std::size_t workers = rt::worker_count();
  const std::size_t shares = std::clamp<std::size_t>(batch.size() / 8, 1, workers);
  const std::size_t each = (batch.size() + shares - 1) / shares;
  for (std::size_t first = 0; first < batch.size(); first += each) {
    auto from = batch.begin() + first, to = batch.begin() + std::min(first + each, batch.size());
    rt::spawn(finish_on_worker({std::make_move_iterator(from), std::make_move_iterator(to)}));
  }
}

}  // namespace

void CurlLoop::reap_finished() {
  std::vector<Finished> finished;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;
    curl_multi_remove_handle(multi_, easy);
    auto it = active_.find(easy);
    if (it == active_.end()) continue;
    finished.push_back({std::move(it->second), code});
    active_.erase(it);
  }
  if (!finished.empty()) finish_on_workers(std::move(finished));
}

void CurlLoop::end_overdue() {
  const auto now = Clock::now();
  if (now < check_at_) return;
  check_at_ = Clock::time_point::max();
  for (auto it = active_.begin(); it != active_.end();) {
    std::optional<std::string> why;
    if (it->second->deadline() <= now) why = it->second->judge(now);
    if (!why) {
      check_at_ = std::min(check_at_, it->second->deadline());
      ++it;
      continue;
    }
    curl_multi_remove_handle(multi_, it->first);
    it->second->give_up(std::move(*why));
    it = active_.erase(it);
  }
}

void CurlLoop::run() {
  pthread_setname_np(pthread_self(), "qb-http-io");
  while (wait_and_dispatch()) {
    run_due_timer();
    reap_finished();
    end_overdue();
  }
}

}  // namespace qb::net
