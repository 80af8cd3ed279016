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
#include "transfer_pace.hpp"

namespace qb::net {

// What one hop sends. `headers` is the complete list, in wire order.
struct Hop {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::shared_ptr<const Body> body;  // may be null
};

// How much of the answer one hop reads, and how long each of its phases may take.
struct ReadLimits {
  // Asked once the head is in; a body that is not wanted is not downloaded, and the hop
  // answers at once. Null wants every body.
  std::function<bool(long status, const std::vector<Header>& headers)> wants_body;
  std::optional<std::size_t> max_body;
  TimeLimits time;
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
  // Why the exchange was given up for want of pace, as in "no answer within 300 s".
  std::optional<std::string> overdue;
  bool body_too_large = false;  // the body outgrew max_body and was dropped
  // Why the body was refused unread: it came in a coding that was not asked for.
  std::optional<std::string> unasked_coding;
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
  // The I/O thread's earliest deadline: a transfer whose deadline comes sooner lowers it.
  void watch(Clock::time_point* earliest) { earliest_ = earliest; }
  // The transfer fails unless it moves on by then (see TransferPace).
  Clock::time_point deadline() const { return pace_.deadline(); }
  // At the deadline: nothing when the transfer keeps its pace, else why it is given up.
  std::optional<std::string> judge(Clock::time_point now) { return pace_.judge(now); }
  // Called by the I/O thread, after taking the handle out of curl, for a transfer given up.
  void give_up(std::string why);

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
  static int on_prereq(void* self, char* remote_ip, char* local_ip, int remote_port, int local_port);
  void paced();  // after the pace moved on: its deadline may have come sooner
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
  TransferPace pace_;
  Clock::time_point* earliest_ = nullptr;
  curl_off_t body_size_ = 0;  // of the request, as it goes on the wire
  CURL* easy_ = nullptr;
  curl_slist* slist_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
  long block_status_ = 0;     // status of the header block being read
  BodyCursor body_;
};

}  // namespace qb::net
