#pragma once
// Runs `work(i)` for i in [0, count) on threads of their own, the calling thread taking
// slice 0; a thread that cannot be started leaves its slice to the caller. Returns when every
// slice is done. For one large buffer split into a few parts, not for a pool of tasks.
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace qb {

template <class Work>
void run_in_slices(std::size_t count, const Work& work) {
  std::vector<std::jthread> helpers;
  for (std::size_t i = 1; i < count; ++i) {
    try {
      helpers.emplace_back(work, i);
    } catch (const std::system_error&) {
      work(i);
    }
  }
  if (count > 0) work(0);
}

}  // namespace qb
