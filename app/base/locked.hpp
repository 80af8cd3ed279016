#pragma once
// A value behind its own lock; each access holds it for exactly one operation.
#include <mutex>
#include <utility>

namespace qb {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  // A copy taken under the lock, for work that must not hold it.
  T snapshot() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace qb
