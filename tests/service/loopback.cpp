// A loopback address of its own for each origin, so that both listen on the scheme's
// default port and their addresses carry no port, as the service's do. All of 127.0.0.0/8
// is loopback on Linux; a random pick keeps side-by-side runs apart.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "impl.hpp"

namespace qb::standin::detail {
namespace {

// 0 when the address and port can be bound now, else the errno of the bind.
int try_bind(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  int error = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  close(fd);
  return error;
}

}  // namespace

std::expected<std::string, std::string> free_loopback_address(int port, const std::string& not_this) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  // Outside 127.0.0.0/24, where tests find 127.0.0.1 and the closed ports of 127.0.0.2.
  std::uniform_int_distribution<int> second(1, 254), third(0, 255), fourth(1, 254);
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string address = "127." + std::to_string(second(rng)) + "." + std::to_string(third(rng)) + "." +
                          std::to_string(fourth(rng));
    if (address == not_this) continue;
    int error = try_bind(address, port);
    if (error == 0) return address;
    if (error != EADDRINUSE)
      return std::unexpected("cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(error) +
                             (error == EACCES ? " (a port below 1024 needs root)" : ""));
  }
  return std::unexpected("cannot listen on port " + std::to_string(port) + ": 64 loopback addresses were all taken");
}

}  // namespace qb::standin::detail
