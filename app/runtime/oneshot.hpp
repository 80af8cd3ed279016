#pragma once
// A one-shot channel: one value from one sender to one receiver. A sender dropped without
// sending wakes the receiver with "channel closed"; a deadline wakes it with "timed out".
#include <asio/async_result.hpp>
#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "task.hpp"

namespace qb::rt {

inline constexpr const char* kChannelClosed = "channel closed";
inline constexpr const char* kTimedOut = "timed out";

namespace detail {
template <class T>
struct OneShotState {
  using Result = std::expected<T, std::string>;
  std::mutex mutex;
  std::optional<Result> result;
  std::function<void(Result)> waiter;

  // Stores the result, or hands it to a waiting receiver. The first result wins.
  void complete(Result r) {
    std::function<void(Result)> w;
    {
      std::lock_guard lock(mutex);
      if (result) return;
      if (!waiter) {
        result = std::move(r);
        return;
      }
      result = Result(std::unexpected(std::string("consumed")));
      w = std::move(waiter);
      waiter = nullptr;
    }
    w(std::move(r));
  }
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    close();
    state_ = std::move(o.state_);
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  void send(T value) {
    if (auto s = std::exchange(state_, nullptr)) s->complete(std::move(value));
  }

 private:
  void close() {
    if (auto s = std::exchange(state_, nullptr)) s->complete(std::unexpected(std::string(kChannelClosed)));
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  using Result = std::expected<T, std::string>;
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}

  // Waits for the value, or for the sender to be dropped.
  Task<Result> recv() { return wait(std::nullopt); }

  // Waits at most `limit`; then answers "timed out". A value arriving later goes nowhere.
  Task<Result> recv_for(std::chrono::milliseconds limit) { return wait(limit); }

 private:
  Task<Result> wait(std::optional<std::chrono::milliseconds> limit) {
    auto executor = co_await asio::this_coro::executor;
    auto state = state_;
    std::shared_ptr<asio::steady_timer> timer;
    if (limit) timer = std::make_shared<asio::steady_timer>(executor, *limit);
    // The initiation is a named local: GCC 12 double-destroys temporaries with captures
    // inside a co_await expression.
    auto initiation = [state, timer](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          auto deliver = [shared, timer](Result r) {
            if (timer) timer->cancel();
            auto ex = asio::get_associated_executor(*shared);
            // Deferred: sent from a worker, the receiver resumes on that worker once the
            // sender's work is done, rather than waking another one; from any other thread
            // this is a plain post.
            asio::defer(ex, [shared, r = std::move(r)]() mutable { (*shared)(std::move(r)); });
          };
          std::optional<Result> ready;
          {
            std::lock_guard lock(state->mutex);
            if (state->result) {
              ready = std::move(*state->result);
              state->result = Result(std::unexpected(std::string("consumed")));
            } else {
              state->waiter = deliver;
            }
          }
          if (ready) return deliver(std::move(*ready));
          if (timer) {
            timer->async_wait([state](const std::error_code& ec) {
              if (!ec) state->complete(std::unexpected(std::string(kTimedOut)));
            });
          }
        };
    Result result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(initiation, asio::use_awaitable);
    co_return result;
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto s = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

}  // namespace qb::rt
