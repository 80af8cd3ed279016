#pragma once
// One HTTP exchange (one hop of a redirect chain) on a curl easy handle. Built on the
// calling worker, then handed to the I/O thread, which alone touches it until it is done.
#include <curl/curl.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http.hpp"
#include "runtime/oneshot.hpp"

namespace qb::net {

// What one hop sends. `headers` is the complete list, in wire order.
struct Hop {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::shared_ptr<const std::vector<std::string>> body;  // may be null
};

// What came back. `head_complete` tells a failure before the answer's head (a failed
// exchange) from one while its body was read.
struct HopResult {
  CURLcode code = CURLE_OK;
  std::string detail;  // curl's error text, for diagnostics
  bool head_complete = false;
  long status = 0;
  std::vector<Header> headers;
  std::string body;
};

// The trust anchors for verifying servers: PEM text owned by the client.
struct TlsRoots {
  const void* data = nullptr;
  std::size_t size = 0;
};

class Transfer {
 public:
  static std::expected<std::unique_ptr<Transfer>, std::string> make(Hop hop, TlsRoots roots,
                                                                     rt::OneShotSender<HopResult> done);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }
  // Called by the I/O thread once curl reports the exchange finished.
  void finish(CURLcode code);

 private:
  Transfer(Hop hop, rt::OneShotSender<HopResult> done);
  std::expected<void, std::string> configure(TlsRoots roots);
  void set_method_and_body();
  curl_slist* header_list();

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t on_read(char* out, std::size_t size, std::size_t n, void* self);
  static int on_seek(void* self, curl_off_t offset, int origin);
  void header_line(std::string_view line);

  Hop hop_;
  rt::OneShotSender<HopResult> done_;
  HopResult result_;
  CURL* easy_ = nullptr;
  curl_slist* slist_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
  long block_status_ = 0;     // status of the header block being read
  std::size_t chunk_ = 0;     // request body cursor: chunk index and offset in it
  std::size_t offset_ = 0;
};

}  // namespace qb::net
