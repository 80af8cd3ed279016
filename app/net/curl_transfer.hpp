#pragma once
// One HTTP exchange (one hop of a redirect chain) on a curl easy handle. Built on the
// calling worker, then handed to the I/O thread, which alone touches it until curl is done
// with it; a worker then hands out its result and frees it.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "body_cursor.hpp"
#include "http.hpp"
#include "runtime/oneshot.hpp"
#include "tls_trust.hpp"

namespace qb::net {

// What one hop sends. `headers` is the complete list, in wire order.
struct Hop {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::shared_ptr<const Body> body;  // may be null
};

// How much of the answer one hop reads, and how long it waits on a silent connection.
struct ReadLimits {
  // Asked once the head is in; a body that is not wanted is not downloaded, and the hop
  // answers at once. Null wants every body.
  std::function<bool(long status, const std::vector<Header>& headers)> wants_body;
  std::optional<std::size_t> max_body;
  std::chrono::seconds stall_limit{60};
};

// What came back. `head_complete` tells a failure before the answer's head (a failed
// exchange) from one while its body was read.
struct HopResult {
  CURLcode code = CURLE_OK;
  std::string detail;  // curl's error text, for diagnostics
  // Why the request body could not be sent as announced (a file that changed or failed to
  // read); the transfer was ended rather than send a body of the wrong length.
  std::optional<std::string> body_source_error;
  bool head_complete = false;
  bool stalled = false;         // no byte moved either way for the stall limit
  bool body_too_large = false;  // the body outgrew max_body and was dropped
  long status = 0;
  std::vector<Header> headers;
  std::string body;
};

class Transfer {
 public:
  using Clock = std::chrono::steady_clock;

  static std::expected<std::unique_ptr<Transfer>, std::string> make(Hop hop, ReadLimits limits, TrustStore& trust,
                                                                     rt::OneShotSender<HopResult> done);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }
  // Called once curl reports the exchange finished and the handle is out of its multi handle.
  void finish(CURLcode code);
  // When the transfer counts as stalled unless a byte moves before then.
  Clock::time_point stall_deadline() const { return last_moved_ + limits_.stall_limit; }
  // Called by the I/O thread, after taking the handle out of curl, for a stalled transfer.
  void stall();

 private:
  Transfer(Hop hop, ReadLimits limits, rt::OneShotSender<HopResult> done);
  std::expected<void, std::string> configure(TrustStore& trust);
  void set_method_and_body();
  curl_slist* header_list();

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t on_read(char* out, std::size_t size, std::size_t n, void* self);
  static int on_seek(void* self, curl_off_t offset, int origin);
  static int on_socket(void* self, curl_socket_t socket, curlsocktype purpose);
  static int on_progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
  bool header_line(std::string_view line);  // false ends the transfer
  bool head_done();                         // false ends the transfer
  bool take_body(std::string_view data);    // false ends the transfer
  void release_body();  // once curl is done with the handle
  void deliver();

  Hop hop_;
  ReadLimits limits_;
  rt::OneShotSender<HopResult> done_;
  HopResult result_;
  bool delivered_ = false;
  Clock::time_point last_moved_ = Clock::now();
  curl_off_t moved_ = 0;  // body bytes received and sent, as curl counts them
  CURL* easy_ = nullptr;
  curl_slist* slist_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
  long block_status_ = 0;     // status of the header block being read
  BodyCursor body_;
};

}  // namespace qb::net
