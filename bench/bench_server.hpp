#pragma once
// A local httplib server in a child process, so that its threads and buffers count neither
// in the time nor in the memory of the client being measured. Fork it before any thread.
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace bench {

class ChildServer {
 public:
  // `setup` adds the routes; runs in the child.
  template <class Setup>
  explicit ChildServer(Setup setup)
      : ChildServer("http", [] { return std::make_unique<httplib::Server>(); }, std::move(setup)) {}

  // `make` builds the server in the child (an httplib::SSLServer for "https"), so that its
  // TLS context and threads exist there alone; `setup` then gets it to add the routes.
  template <class Make, class Setup>
  ChildServer(std::string scheme, Make make, Setup setup) : scheme_(std::move(scheme)) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark, however it ends
      ::close(fds[0]);
      auto server = make();
      if (!server->is_valid()) {
        std::fputs("the bench server could not be set up\n", stderr);
        std::_Exit(1);
      }
      // A thread per connection in httplib: enough for every client's idle keep-alive
      // connections of the earlier runs besides the running one.
      server->new_task_queue = [] { return new httplib::ThreadPool(512); };
      server->set_keep_alive_max_count(1'000'000);
      server->set_payload_max_length(static_cast<std::size_t>(-1));
      setup(*server);
      int port = server->bind_to_any_port("127.0.0.1");
      widen_listen_backlog();
      if (::write(fds[1], &port, sizeof port) != sizeof port) std::_Exit(1);
      ::close(fds[1]);
      server->listen_after_bind();
      std::_Exit(0);
    }
    ::close(fds[1]);
    if (::read(fds[0], &port_, sizeof port_) != sizeof port_) std::abort();
    ::close(fds[0]);
  }
  ~ChildServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string& path) const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  // libcpp-httplib listens with a backlog of 5, which drops most of 200 simultaneous
  // connects into SYN retries; listen() again on its socket raises the backlog.
  static void widen_listen_backlog() {
    for (int fd = 3; fd < 256; ++fd) {
      int listening = 0;
      socklen_t len = sizeof listening;
      if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) ::listen(fd, 4096);
    }
  }

  std::string scheme_;
  pid_t pid_ = -1;
  int port_ = 0;
};

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The peak resident size of this process so far, in KiB (VmHWM).
inline long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace bench
