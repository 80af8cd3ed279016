#pragma once
// The one coroutine vocabulary of the application. Nothing outside app/runtime includes Asio.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace qb::rt {
template <class T = void>
using Task = asio::awaitable<T>;
}  // namespace qb::rt
