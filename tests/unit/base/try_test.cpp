// QB_TRY and its coroutine form QB_CO_TRY: a value goes on, an error leaves at once.
#include <gtest/gtest.h>

#include <coroutine>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/try.hpp"

namespace {

using Text = std::expected<std::string, std::string>;

// A coroutine that runs to its end when called, so a test can read what it co_returned.
template <class T>
class Eager {
 public:
  struct promise_type {
    std::optional<T> result;
    Eager get_return_object() { return Eager(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_value(T value) { result = std::move(value); }
    void unhandled_exception() { std::terminate(); }
  };
  explicit Eager(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  Eager(const Eager&) = delete;
  ~Eager() { handle_.destroy(); }
  T get() { return std::move(*handle_.promise().result); }

 private:
  std::coroutine_handle<promise_type> handle_;
};

// An awaitable that is ready at once with `value`, as an awaited result is. Named before the
// co_await: GCC 12 destroys a temporary of the co_await expression twice.
template <class T>
struct Ready {
  T value;
  bool await_ready() const noexcept { return true; }
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  T await_resume() { return std::move(value); }
};

Text plain_twice(Text in, std::vector<std::string>& seen) {
  std::string value = QB_TRY(std::move(in));
  seen.push_back(value);
  return value + value;
}

Eager<std::expected<std::size_t, std::string>> awaited_length(Text in, std::vector<std::string>& seen) {
  Ready<Text> ready{std::move(in)};
  auto awaited = co_await ready;
  std::string value = QB_CO_TRY(awaited);
  seen.push_back(value);
  co_return value.size();
}

// A move-only value is moved out of the named result, not copied.
Eager<std::expected<int, std::string>> unboxed(std::expected<std::unique_ptr<int>, std::string> in) {
  Ready<decltype(in)> ready{std::move(in)};
  auto awaited = co_await ready;
  std::unique_ptr<int> box = QB_CO_TRY(awaited);
  co_return *box;
}

Eager<std::expected<int, std::string>> after_step(std::expected<void, std::string> step,
                                                  std::vector<std::string>& seen) {
  Ready<decltype(step)> ready{std::move(step)};
  auto awaited = co_await ready;
  QB_CO_TRY(awaited);
  seen.push_back("after");
  co_return 1;
}

TEST(Try, a_value_goes_on_and_an_error_returns_before_the_rest_runs) {
  std::vector<std::string> seen;
  EXPECT_EQ(plain_twice("ab", seen), Text("abab"));
  EXPECT_EQ(plain_twice(std::unexpected(std::string("no file")), seen), Text(std::unexpected(std::string("no file"))));
  EXPECT_EQ(seen, std::vector<std::string>{"ab"});
}

TEST(CoTry, a_value_goes_on_and_an_error_is_co_returned_before_the_rest_runs) {
  using Length = std::expected<std::size_t, std::string>;
  std::vector<std::string> seen;
  EXPECT_EQ(awaited_length("abc", seen).get(), Length(3));
  EXPECT_EQ(awaited_length(std::unexpected(std::string("refused")), seen).get(),
            Length(std::unexpected(std::string("refused"))));
  EXPECT_EQ(seen, std::vector<std::string>{"abc"});
}

TEST(CoTry, it_moves_a_move_only_value_and_passes_on_a_void_result) {
  EXPECT_EQ(unboxed(std::make_unique<int>(7)).get(), (std::expected<int, std::string>(7)));
  EXPECT_EQ(unboxed(std::unexpected(std::string("empty"))).get().error(), "empty");

  std::vector<std::string> seen;
  EXPECT_EQ(after_step({}, seen).get(), (std::expected<int, std::string>(1)));
  EXPECT_EQ(after_step(std::unexpected(std::string("failed")), seen).get().error(), "failed");
  EXPECT_EQ(seen, std::vector<std::string>{"after"});
}

}  // namespace
