/*
 * Serves each accepted connection through its own stream, which copies every byte handed to
 * httplib into the connection's `raw`, so a handler can parse the head exactly as it was sent.
 * process_and_close_socket sets socket timeouts, completes the TLS handshake when a context was
 * given, publishes the connection in a thread-local, then serves keep-alive requests in a loop,
 * clearing `raw` before each one. current_connection, abort_connection and send_raw act on that
 * thread-local, so they only reach a connection from the thread currently serving it. parse_head
 * splits a recorded head into method, target and headers, kept in sent order.
 */
#include "server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <cstring>

namespace qb::standin::detail {
namespace {

// Set only while process_and_close_socket serves a connection on this thread; null otherwise,
// which every helper below checks first.
thread_local Connection* tls_current = nullptr;

constexpr int kReadTimeoutMs = 5000;
constexpr int kKeepAliveMs = 5000;
constexpr int kIdleStepMs = 50;

// Retries poll when a signal interrupts it, so an EINTR is not taken for a timeout; true only when
// the descriptor became ready.
bool poll_one(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// For a family other than IPv4 or IPv6, ip becomes empty (buf starts zeroed) and port is left as
// the caller had it.
void ip_and_port(const sockaddr_storage& addr, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  ip = buf;
}

// A buffered stream over the socket (or its TLS session) that keeps every byte httplib
// takes from it in the connection's `raw`. httplib reads the head byte by byte and the body
// by its length, so `raw` holds exactly the current request.
class RecordingStream : public httplib::Stream {
 public:
  explicit RecordingStream(Connection& c) : c_(c) {}

  // Buffered bytes count as readable without polling, since data already in buf_ or in the TLS
  // session never wakes poll on the socket.
  bool is_readable() const override { return has_buffered() || poll_one(c_.fd, POLLIN, kReadTimeoutMs); }
  bool is_writable() const override { return poll_one(c_.fd, POLLOUT, kReadTimeoutMs); }

  ssize_t read(char* ptr, size_t size) override {
    // An empty raw means a new request has begun (the serving loop clears it), so the per-request
    // flags are reset here.
    if (c_.raw.empty()) head_done_ = bodyless_ = false;
    // httplib reads a POST without Content-Length to the end of the connection; a service
    // takes it as an empty body, so the body ends with the head.
    if (bodyless_) return 0;
    if (pos_ == buf_.size() && !refill()) return -1;
    size_t n = std::min(size, buf_.size() - pos_);
    std::memcpy(ptr, buf_.data() + pos_, n);
    // Only the bytes handed to httplib go into raw; bytes of a pipelined next request stay in buf_
    // until they are read.
    c_.raw.append(ptr, n);
    pos_ += n;
    // Example: a POST whose head has neither Content-Length nor Transfer-Encoding sets bodyless_,
    // so httplib's next read returns 0 at once instead of waiting for the connection to close.
    if (!head_done_ && c_.raw.ends_with("\r\n\r\n")) {
      head_done_ = true;
      RawHead head;
      if (parse_head(c_.raw, head)) {
        bodyless_ = true;
        for (const auto& h : head.headers)
          if (strcasecmp(h.name.c_str(), "Content-Length") == 0 || strcasecmp(h.name.c_str(), "Transfer-Encoding") == 0)
            bodyless_ = false;
      }
    }
    return static_cast<ssize_t>(n);
  }

  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a failed
  // SSL_write becomes -1 like a socket error.
  ssize_t write(const char* ptr, size_t size) override {
    if (c_.ssl) {
      int n = SSL_write(c_.ssl, ptr, static_cast<int>(size));
      return n > 0 ? n : -1;
    }
    ssize_t n;
    do {
      n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(c_.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) ip_and_port(a, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) ip_and_port(a, ip, port);
  }
  socket_t socket() const override { return c_.fd; }

  // Counts bytes the TLS session has decrypted but not yet handed over.
  bool has_buffered() const { return pos_ < buf_.size() || (c_.ssl && SSL_pending(c_.ssl) > 0); }

 private:
  // With TLS, pending decrypted bytes skip the poll; reads up to 16 KiB and then shrinks buf_ to
  // what arrived.
  bool refill() {
    buf_.resize(16 * 1024);
    pos_ = 0;
    ssize_t n;
    if (c_.ssl) {
      if (SSL_pending(c_.ssl) == 0 && !poll_one(c_.fd, POLLIN, kReadTimeoutMs)) return fail();
      n = SSL_read(c_.ssl, buf_.data(), static_cast<int>(buf_.size()));
    } else {
      if (!poll_one(c_.fd, POLLIN, kReadTimeoutMs)) return fail();
      do {
        n = ::recv(c_.fd, buf_.data(), buf_.size(), 0);
      } while (n < 0 && errno == EINTR);
    }
    if (n <= 0) return fail();
    buf_.resize(static_cast<size_t>(n));
    return true;
  }
  // With buf_ empty and pos_ at 0, the next read finds the buffer used up and tries refill again.
  bool fail() {
    buf_.clear();
    return false;
  }

  Connection& c_;
  std::string buf_;
  size_t pos_ = 0;
  bool head_done_ = false;
  bool bodyless_ = false;
};

}  // namespace

Connection* current_connection() { return tls_current; }

// shutdown rather than close: process_and_close_socket still owns and closes the descriptor, while
// the peer sees the connection end and later writes fail.
void abort_connection() {
  if (tls_current && tls_current->fd >= 0) ::shutdown(tls_current->fd, SHUT_RDWR);
}

// Loops because send and SSL_write may take only part of the bytes; a zero or negative count stops
// with false and the rest unsent.
bool send_raw(std::string_view bytes) {
  if (!tls_current || tls_current->fd < 0) return false;
  while (!bytes.empty()) {
    ssize_t n;
    if (tls_current->ssl) {
      int w = SSL_write(tls_current->ssl, bytes.data(), static_cast<int>(bytes.size()));
      n = w > 0 ? w : -1;
    } else {
      do {
        n = ::send(tls_current->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      } while (n < 0 && errno == EINTR);
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Example: "GET /a?b HTTP/1.1" gives sp1 3 and sp2 8, so the target is "/a?b"; a line with one
// space has sp2 equal to sp1 and fails. Lines without a colon are skipped, names keep their case,
// values lose surrounding spaces and tabs, and repeated names stay separate entries.
bool parse_head(std::string_view raw, RawHead& head) {
  auto end = raw.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  head = {};
  head.length = end + 4;
  std::string_view lines = raw.substr(0, end);
  auto eol = lines.find("\r\n");
  std::string_view request_line = lines.substr(0, eol);
  auto sp1 = request_line.find(' ');
  auto sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1) return false;
  head.method = std::string(request_line.substr(0, sp1));
  head.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  while (eol != std::string_view::npos) {
    lines.remove_prefix(eol + 2);
    eol = lines.find("\r\n");
    std::string_view line = lines.substr(0, eol);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    head.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return true;
}

RecordingServer::RecordingServer(SSL_CTX* tls) : tls_(tls) {
  // Enough threads that tests holding requests open (delays, hangs) do not starve others.
  new_task_queue = [] { return new httplib::ThreadPool(64); };
  set_keep_alive_max_count(1000);
}

// The socket timeouts of five seconds bound every blocking recv and send, including those inside
// SSL_accept and SSL_read.
bool RecordingServer::process_and_close_socket(socket_t sock) {
  Connection conn;
  conn.fd = sock;
  timeval tv{kReadTimeoutMs / 1000, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  bool ok = true;
  if (tls_) {
    conn.ssl = SSL_new(tls_);
    SSL_set_fd(conn.ssl, sock);
    // A failed handshake skips serving; the SSL object is still freed below, without SSL_shutdown.
    ok = SSL_accept(conn.ssl) == 1;
  }
  if (ok) {
    RecordingStream stream(conn);
    tls_current = &conn;
    for (size_t served = 0; served < keep_alive_max_count_ && svr_sock_ != INVALID_SOCKET; ++served) {
      // Wait for the next request in small steps, so that a stopped server lets go soon.
      bool readable = stream.has_buffered();
      // Example: with 5000 ms and 50 ms steps an idle connection is let go after about 100 polls,
      // while a stopped server is noticed within one step.
      for (int waited = 0; !readable && waited < kKeepAliveMs && svr_sock_ != INVALID_SOCKET; waited += kIdleStepMs)
        readable = poll_one(sock, POLLIN, kIdleStepMs);
      if (!readable || svr_sock_ == INVALID_SOCKET) break;
      // Clearing raw here is what makes RecordingStream reset its head flags on the request's
      // first read.
      conn.raw.clear();
      bool closed = false;
      // Ends the connection when the request failed or httplib marked the connection as closed.
      if (!process_request(stream, false, closed, nullptr) || closed) break;
    }
    // Cleared before the socket is closed, so no helper on this thread reaches a dead connection.
    tls_current = nullptr;
  }
  if (conn.ssl) {
    if (ok) SSL_shutdown(conn.ssl);
    SSL_free(conn.ssl);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace qb::standin::detail
