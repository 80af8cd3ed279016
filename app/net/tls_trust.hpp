#pragma once
// The trust anchors for verifying servers, as one certificate store built on first use and
// shared by every TLS connection: loading the PEM set into each connection's own store would
// parse every root again, on the I/O thread, for each new connection.
#include <curl/curl.h>
#include <openssl/types.h>

#include <expected>
#include <mutex>
#include <string>

namespace qb::net {

class TrustStore {
 public:
  // Only the certificates of `pem` are trusted, never a file or directory of the system.
  explicit TrustStore(std::string pem) : pem_(std::move(pem)) {}
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // Sets a transfer to verify servers against this store alone.
  std::expected<void, std::string> apply(CURL* easy);

 private:
  static CURLcode on_ssl_ctx(CURL* easy, void* ssl_ctx, void* self);
  X509_STORE* store();  // null when it could not be built

  std::string pem_;
  std::once_flag built_;
  X509_STORE* store_ = nullptr;
};

}  // namespace qb::net
