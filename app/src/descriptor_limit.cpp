/*
 * Raises the process's soft open-descriptor limit to its hard limit through getrlimit and
 * setrlimit, and turns a failure into the system's error text.
 */
#include "descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>

#include "base/files.hpp"

namespace qb {

std::expected<unsigned long long, std::string> raise_descriptor_limit() {
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(files::os_error(errno));
  // Already at the hard limit: nothing is set, and the current value is returned.
  if (limit.rlim_cur == limit.rlim_max) return static_cast<unsigned long long>(limit.rlim_cur);
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(files::os_error(errno));
  return static_cast<unsigned long long>(limit.rlim_cur);
}

}  // namespace qb
