// A head that never ends: the status line, then a header line now and then, each line whole,
// so a client that waits per line waits for ever.
#include "impl.hpp"

namespace qb::standin {

void StandIn::Impl::trickle_head(int interval_ms) {
  if (detail::send_raw("HTTP/1.1 200 OK\r\n")) {
    for (int n = 1; wait_unless_stopping(interval_ms); ++n) {
      if (!detail::send_raw("X-Trickle-" + std::to_string(n) + ": still coming\r\n")) break;
    }
  }
  detail::abort_connection();
}

}  // namespace qb::standin
