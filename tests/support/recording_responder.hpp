/*
 * Keeps the first resolve or reject a command makes and lets a test wait for it from another
 * thread. set records the answer under the mutex and wakes any waiters; later answers are ignored.
 * The getters wait up to 30 seconds and return placeholder text instead of failing, so a missing
 * or opposite answer shows up in the assertion message.
 */
#pragma once
// A responder that records the one answer a command gives, from any thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace qb::testing {

class RecordingResponder : public shell::Responder {
 public:
  void resolve(shell::Json v) override { set(std::move(v), std::nullopt); }
  void reject(std::string m) override { set(std::nullopt, std::move(m)); }

  bool answered() {
    std::lock_guard l(mutex_);
    return done_;
  }
  // A rejection with "x" yields "<rejected: x>"; a timeout yields "<no answer>".
  shell::Json value() { return wait() ? value_.value_or(shell::Json("<rejected: " + rejection_.value_or("") + ">")) : shell::Json("<no answer>"); }
  std::string rejection() { return wait() ? rejection_.value_or("<resolved: " + value_.value_or(nullptr).dump() + ">") : "<no answer>"; }
  std::string wait_rejection() { return rejection(); }
  shell::Json wait_value() { return value(); }

 private:
  bool wait() {
    std::unique_lock l(mutex_);
    // Returns false when 30 seconds pass with no answer; the predicate guards against spurious
    // wakeups.
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return done_; });
  }
  void set(std::optional<shell::Json> v, std::optional<std::string> m) {
    std::lock_guard l(mutex_);
    // Only the first answer counts, whichever kind it is.
    if (done_) return;
    done_ = true;
    value_ = std::move(v);
    rejection_ = std::move(m);
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::optional<shell::Json> value_;
  std::optional<std::string> rejection_;
};

}  // namespace qb::testing
