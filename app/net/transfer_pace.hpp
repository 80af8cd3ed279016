#pragma once
// How long one exchange may take, phase by phase. A service that takes its time to answer is
// waited for as a browser waits; a connection that trickles is bounded by totals and rates
// that no single line or byte sets back.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace qb::net {

// The shipped values are the defaults; tests shorten them.
struct TimeLimits {
  // Name resolution, TCP and TLS, until the request can go out (a browser's connection
  // time-out).
  std::chrono::seconds connect{90};
  // From the request sent whole to the first line of the answer: the service may be working
  // on a large scan (a browser's wait for an answer, 300 s).
  std::chrono::seconds answer{300};
  // From the first line of a head to its end: a head comes at once, so one trickling a line
  // at a time cannot hold a request open.
  std::chrono::seconds head{30};
  // While the request body goes out and while the answer body comes in, at least
  // `min_bytes` move in every `rate_window`, counted from the start of each window: about
  // 17 bytes a second, far below any working line, far above a connection kept alive by a
  // byte now and then.
  std::size_t min_bytes = 1024;
  std::chrono::seconds rate_window{60};
};

// The phases of one exchange and their deadlines. Fed by the transfer's callbacks, asked by
// the I/O thread once a deadline comes.
class TransferPace {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TransferPace(TimeLimits limits, Clock::time_point now = Clock::now())
      : limits_(limits), started_(now) {}

  // The connection is there and the request goes out now; a request without a body is sent
  // whole with its head.
  void connected(bool has_body, Clock::time_point now = Clock::now());
  // Body bytes moved so far, both ways, and whether the request body went out whole.
  void moved(std::size_t total, bool sent_whole, Clock::time_point now = Clock::now());
  void head_line(Clock::time_point now = Clock::now());
  // The end of a head: an interim (1xx) one goes back to waiting for the answer.
  void head_end(bool interim, Clock::time_point now = Clock::now());

  // The exchange fails unless it has moved on by then.
  Clock::time_point deadline() const;
  // At or after the deadline: nothing when the exchange keeps its pace (a new rate window
  // begins), else why it failed, as in "no answer within 300 s".
  std::optional<std::string> judge(Clock::time_point now = Clock::now());

 private:
  enum class Phase { Connecting, Sending, Waiting, Head, Body };
  void open_window(Clock::time_point now);

  TimeLimits limits_;
  Phase phase_ = Phase::Connecting;
  Phase before_head_ = Phase::Waiting;  // where an interim head goes back to
  Clock::time_point started_;
  Clock::time_point head_started_{};
  std::optional<Clock::time_point> sent_;
  Clock::time_point window_start_{};
  std::size_t moved_ = 0;
  std::size_t window_base_ = 0;
};

}  // namespace qb::net
