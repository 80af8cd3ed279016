/*
 * Both takes reserve bytes in a compare-exchange loop that retries while another thread changes
 * the count in between.
 */
#include "shell/core/bridge/text_budget.hpp"

namespace qb::shell::core {

bool TextBudget::take(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
    // `take_or_alone` can leave `used` above the limit; checking first keeps `limit_ - used` from
    // wrapping.
    if (used > limit_ || bytes > limit_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

bool TextBudget::take_or_alone(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
    // With nothing waiting, any size passes: a 5 MB message fits a 4 MB limit.
    if (used != 0 && (used > limit_ || bytes > limit_ - used)) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

void TextBudget::give_back(std::size_t bytes) { used_.fetch_sub(bytes); }

}  // namespace qb::shell::core
