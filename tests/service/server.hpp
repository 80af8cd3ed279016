#pragma once
// An httplib server that keeps what each connection read, so a request's headers can be
// recorded in the order they were sent (httplib's own header map sorts them), and that
// speaks TLS through its own stream when given a context.
#include <httplib.h>
#include <openssl/ssl.h>

#include <string>
#include <string_view>
#include <vector>

#include "standin.hpp"

namespace qb::standin::detail {

// What the connection read for the request being handled.
struct Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string raw;
};

// The connection of the request that the calling thread handles, or null.
Connection* current_connection();
// Shuts the current connection down, so the answer being built is never sent.
void abort_connection();
// Writes bytes straight onto the current connection, past httplib; false when they did not
// all go out.
bool send_raw(std::string_view bytes);

struct RawHead {
  std::string method;
  std::string target;
  std::vector<Header> headers;
  std::size_t length = 0;  // through the blank line
};
// Parses the request line and header lines of `raw`; false when the head is incomplete.
bool parse_head(std::string_view raw, RawHead& head);

class RecordingServer : public httplib::Server {
 public:
  explicit RecordingServer(SSL_CTX* tls);

 private:
  bool process_and_close_socket(socket_t sock) override;
  SSL_CTX* tls_;
};

// Makes a self-signed certificate for 127.0.0.1 and localhost in a fresh temporary folder
// and a server context for it; the files are removed once loaded.
struct Tls {
  SSL_CTX* ctx = nullptr;
  std::string dir;
  std::string cert_pem;
};
std::expected<Tls, std::string> make_self_signed();

// A loopback address other than `not_this` on which `port` can be bound now (loopback.cpp).
std::expected<std::string, std::string> free_loopback_address(int port, const std::string& not_this);
void free_tls(Tls& tls);

}  // namespace qb::standin::detail
