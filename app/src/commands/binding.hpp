#pragma once
// Binds a command body to its typed argument list, so that each key is spelled once: the
// same list gives the table's specs and the values the body is called with.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/dispatch.hpp"

namespace qb::commands {

struct Text {
  const char* key;
  using type = std::string;
  static constexpr ArgType kind = ArgType::Text;
};

struct Bytes {
  const char* key;
  using type = std::vector<std::uint8_t>;
  static constexpr ArgType kind = ArgType::Bytes;
};

namespace detail {

template <class... A, class F, class AppRef, std::size_t... I>
auto call_with(const F& body, AppRef&& app, Args& args, std::index_sequence<I...>) {
  return body(std::forward<AppRef>(app), args.take<typename A::type>(I)...);
}

}  // namespace detail

// A command that answers at once on the main thread: body(const App&, T...).
template <class F, class... A>
Command on_main(std::string_view name, F body, A... args) {
  return Command{name, {ArgSpec{args.key, A::kind}...}, Runs::MainThread,
                 [body](const App& app, Args taken) -> CommandResult {
                   return detail::call_with<A...>(body, app, taken, std::index_sequence_for<A...>{});
                 },
                 {}};
}

// A command that runs as a task of its own: body(App, T...) -> Task<CommandResult>.
template <class F, class... A>
Command as_task(std::string_view name, F body, A... args) {
  return Command{name, {ArgSpec{args.key, A::kind}...}, Runs::Task, {},
                 [body](App app, Args taken) -> rt::Task<CommandResult> {
                   return detail::call_with<A...>(body, std::move(app), taken, std::index_sequence_for<A...>{});
                 }};
}

// The same for a body whose answer is written out as text: body(App, T...) -> Task<TextResult>.
template <class F, class... A>
Command as_text_task(std::string_view name, F body, A... args) {
  return Command{name, {ArgSpec{args.key, A::kind}...}, Runs::Task, {}, {},
                 [body](App app, Args taken) -> rt::Task<TextResult> {
                   return detail::call_with<A...>(body, std::move(app), taken, std::index_sequence_for<A...>{});
                 }};
}

}  // namespace qb::commands
