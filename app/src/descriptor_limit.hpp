#pragma once
// The number of descriptors the process may hold open. The usual soft limit (1,024) is far
// below what one window with its web processes, sockets and files can reach at a busy moment,
// and reaching it aborts the toolkit; the hard limit is what the system actually allows.
#include <expected>
#include <string>

namespace qb {

// Raises the soft limit of open descriptors to the hard limit; the new soft limit, or the
// system's description of why it could not be read or set.
std::expected<unsigned long long, std::string> raise_descriptor_limit();

}  // namespace qb
