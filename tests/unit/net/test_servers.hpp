#pragma once
// Local servers on 127.0.0.1 for the client tests: an httplib server on a free port, and a
// raw socket server that shows the request head byte for byte and can misbehave on purpose.
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb::net::test {

class LocalServer {
 public:
  explicit LocalServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {}
  ~LocalServer() { stop(); }

  httplib::Server& routes() { return *server_; }
  // Binds (the port accepts connections from here on) and serves on a thread of its own.
  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// Accepts connections one at a time, reads the head, records it, and answers with what
// `answer` returns; an empty answer closes the connection, `hold` keeps it open unanswered.
// `then` runs after the bytes went out, before the connection closes, and may go on sending.
class RawServer {
 public:
  using Stream = std::function<void(int socket, const std::atomic<bool>& stopping)>;
  struct Answer {
    std::string bytes;
    bool hold = false;
    Stream then;
  };
  // A small `receive_buffer` makes a client's sending wait on how fast `then` reads.
  explicit RawServer(std::function<Answer(const std::string& head)> answer, int receive_buffer = 0)
      : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 128);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    close_held();
  }
  void close_held() {
    std::lock_guard lock(mutex_);
    for (int c : held_) ::close(c);
    held_.clear();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void serve() {
    while (!stopping_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      Answer a = answer_(head);
      std::unique_lock lock(mutex_);
      heads_.push_back(head);
      if (a.hold) {
        held_.push_back(c);
        continue;
      }
      if (!a.bytes.empty()) ::send(c, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL);
      if (a.then) {
        lock.unlock();  // heads() stays readable while the answer streams
        a.then(c, stopping_);
      }
      ::close(c);
    }
  }

  std::function<Answer(const std::string&)> answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<int> held_;
};

// Ways for a RawServer answer to go on after its head.
namespace stream {

// One byte at a time with a pause after each: slow, but never silent for longer than `gap`.
inline RawServer::Stream trickle(std::string bytes, std::chrono::milliseconds gap) {
  return [bytes, gap](int c, const std::atomic<bool>& stopping) {
    for (char b : bytes) {
      if (stopping || ::send(c, &b, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(gap);
    }
  };
}

// The same bytes again and again with a pause before each, until the client hangs up.
inline RawServer::Stream repeat(std::string bytes, std::chrono::milliseconds gap) {
  return [bytes, gap](int c, const std::atomic<bool>& stopping) {
    while (!stopping) {
      std::this_thread::sleep_for(gap);
      if (::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return;
    }
  };
}

// Sends nothing more and keeps the connection open until the client hangs up.
inline void silence(int c, const std::atomic<bool>& stopping) {
  char buf[512];
  while (!stopping) {
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) return;
  }
}

// Reads `n` more bytes of the request, `chunk` at a time with a pause after each, then answers.
inline RawServer::Stream read_slowly(std::size_t n, std::size_t chunk, std::chrono::milliseconds gap,
                                     std::string reply) {
  return [=](int c, const std::atomic<bool>& stopping) {
    std::string buf(chunk, '\0');
    for (std::size_t got = 0; got < n && !stopping;) {
      ssize_t r = ::recv(c, buf.data(), std::min(chunk, n - got), 0);
      if (r <= 0) return;
      got += static_cast<std::size_t>(r);
      std::this_thread::sleep_for(gap);
    }
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
  };
}

// A body that never ends, until the client hangs up.
inline RawServer::Stream endless(std::atomic<std::size_t>* sent = nullptr) {
  return [sent](int c, const std::atomic<bool>& stopping) {
    const std::string chunk(64 * 1024, 'x');
    while (!stopping) {
      pollfd p{c, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (p.revents & (POLLERR | POLLHUP)) return;
      ssize_t n = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) return;
      if (n > 0 && sent) *sent += static_cast<std::size_t>(n);
    }
  };
}

}  // namespace stream

}  // namespace qb::net::test
