#pragma once
// Early return of a failed std::expected, keeping the success path flat:
//   auto bytes = QB_TRY(read_whole_file(path));
// GNU statement expressions (GCC and Clang) carry the value out of the block.
#include <expected>
#include <utility>

#define QB_TRY(expr)                                                        \
  ({                                                                        \
    auto qb_try_result_ = (expr);                                           \
    if (!qb_try_result_) return std::unexpected(std::move(qb_try_result_).error()); \
    std::move(qb_try_result_).value();                                      \
  })

// The same in a coroutine, which must co_return the error. GCC 12 cannot compile a co_await
// inside a statement expression, so it takes a result already awaited and moves its value
// (or error) out of it:
//   auto uuid = co_await service::upload_pdf(session, path);
//   register_uuid(QB_CO_TRY(uuid));
#define QB_CO_TRY(result)                                                   \
  ({                                                                        \
    auto&& qb_co_try_result_ = (result);                                    \
    if (!qb_co_try_result_) co_return std::unexpected(std::move(qb_co_try_result_).error()); \
    std::move(qb_co_try_result_).value();                                   \
  })
