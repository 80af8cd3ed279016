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
