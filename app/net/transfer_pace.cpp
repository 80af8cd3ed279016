/*
 * Tracks one exchange through connecting, sending, waiting, the head and the body, each phase with
 * its own deadline. The transfer's callbacks move it on through connected, moved, head_line and
 * head_end, and judge is asked once deadline() has passed. Sending and body are paced in windows:
 * window_base_ holds the byte count when a window opens, and judge opens a new one whenever
 * min_bytes have moved since.
 */
#include "transfer_pace.hpp"

namespace qb::net {
namespace {

std::string seconds(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

}  // namespace

void TransferPace::open_window(Clock::time_point now) {
  window_start_ = now;
  window_base_ = moved_;
}

void TransferPace::connected(bool has_body, Clock::time_point now) {
  // Only the first connection counts; later calls change nothing.
  if (phase_ != Phase::Connecting) return;
  if (has_body) {
    phase_ = Phase::Sending;
    open_window(now);
  } else {
    phase_ = Phase::Waiting;
    sent_ = now;
  }
}

void TransferPace::moved(std::size_t total, bool sent_whole, Clock::time_point now) {
  moved_ = total;
  // curl counts afresh when it sends the request again on a new connection.
  if (moved_ < window_base_) window_base_ = moved_;
  // sent_ is set once, the first time the request is reported sent whole.
  if (!sent_whole || sent_) return;
  sent_ = now;
  if (phase_ == Phase::Sending) phase_ = Phase::Waiting;
  if (before_head_ == Phase::Sending) before_head_ = Phase::Waiting;
}

void TransferPace::head_line(Clock::time_point now) {
  if (phase_ == Phase::Head || phase_ == Phase::Body) return;
  if (phase_ == Phase::Connecting && !sent_) sent_ = now;  // an answer before the request: nothing left to send
  // Where an interim head returns to: sending if the body was still going out, else waiting.
  before_head_ = phase_ == Phase::Sending ? Phase::Sending : Phase::Waiting;
  phase_ = Phase::Head;
  head_started_ = now;
}

void TransferPace::head_end(bool interim, Clock::time_point now) {
  if (phase_ != Phase::Head) return;
  if (interim) {
    // The wait for the answer goes on where it was: interim heads do not extend it.
    phase_ = before_head_;
    return;
  }
  phase_ = Phase::Body;
  open_window(now);
}

TransferPace::Clock::time_point TransferPace::deadline() const {
  switch (phase_) {
    case Phase::Connecting: return started_ + limits_.connect;
    case Phase::Waiting: return *sent_ + limits_.answer;
    case Phase::Head: return head_started_ + limits_.head;
    case Phase::Sending:
    case Phase::Body: return window_start_ + limits_.rate_window;
  }
  return started_;
}

std::optional<std::string> TransferPace::judge(Clock::time_point now) {
  if (now < deadline()) return std::nullopt;
  const std::string too_slow = "fewer than " + std::to_string(limits_.min_bytes) + " bytes ";
  switch (phase_) {
    case Phase::Connecting: return "no connection within " + seconds(limits_.connect);
    case Phase::Waiting: return "no answer within " + seconds(limits_.answer);
    case Phase::Head: return "the answer's head took longer than " + seconds(limits_.head);
    case Phase::Sending:
    case Phase::Body:
      // With min_bytes 1024, 2000 bytes moved since the window opened start a new window based at
      // the current count; 500 fail as "fewer than 1024 bytes received in 60 s".
      if (moved_ - window_base_ >= limits_.min_bytes) {
        open_window(now);
        return std::nullopt;
      }
      return too_slow + (phase_ == Phase::Sending ? "sent" : "received") + " in " + seconds(limits_.rate_window);
  }
  return std::nullopt;
}

}  // namespace qb::net
