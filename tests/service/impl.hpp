#pragma once
// The stand-in's inside, shared by its files.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "server.hpp"
#include "standin.hpp"

namespace qb::standin {

using RouteKey = std::tuple<Origin, std::string, std::string>;  // origin, method, path

struct Session {
  bool signed_in = false;
};

struct Document {
  std::string uuid;
  std::string name;
  std::string bytes;
  long long created = 0;  // order of upload
  int saves = 0;          // PUT saves so far
};

struct Chain {
  Canned final_answer;
  int hops = 0;
};

struct StandIn::Impl {
  Options options;
  detail::Tls tls;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // requests recorded, stopping
  bool stopping = false;
  bool released = false;  // held answers go out (POST /__standin/release)
  bool is_running = false;
  std::unique_ptr<detail::RecordingServer> servers[2];
  std::thread threads[2];
  int ports[2] = {0, 0};
  std::string hosts[2] = {"127.0.0.1", "127.0.0.1"};

  std::map<RouteKey, Canned> lasting;
  std::map<RouteKey, std::deque<Canned>> once;
  std::map<RouteKey, Handler> handlers;
  std::map<std::string, Chain> chains;
  long long next_id = 0;
  std::vector<Recorded> recorded;
  std::map<std::string, Session> sessions;
  std::vector<Document> documents;
  std::string editor_page;  // empty: the built-in page
  bool check_xsrf = true;

  std::string url(Origin origin) const;
  void install_routes(Origin origin, httplib::Server& server);
  void handle(Origin origin, const httplib::Request& req, httplib::Response& res);
  Recorded record(Origin origin, const httplib::Request& req);
  // The answer for a request: a test's answer, else the service's default.
  Canned choose(const Recorded& r);
  void deliver(Origin origin, const Recorded& r, Canned answer, httplib::Response& res);
  // Waits up to `ms` (forever when negative); false when the stand-in stops meanwhile.
  bool wait_unless_stopping(int ms);
  bool wait_for_release();  // false when stopping first
  // endless.cpp: a stream_forever answer, and the wait before each piece of it.
  void stream_forever(const Canned& answer, httplib::Response& res);
  bool wait_writable();
  // trickle.cpp: a head that never ends, one line at a time.
  void trickle_head(int interval_ms);
  std::string fresh_id(std::string_view prefix);

  // defaults.cpp: the service's own behaviour, one function per group of routes.
  Canned default_answer(const Recorded& r);
  std::optional<Canned> document_answer(const Recorded& r);
  Canned editor_answer(const Recorded& r);
  Canned site_get(const Recorded& r);
  Canned site_post(const Recorded& r);
  Canned upload(const Recorded& r);
  void mark_saved(const std::string& uuid);
  Canned copy(const std::string& uuid, const std::string& body);
  bool handle_control(const httplib::Request& req, httplib::Response& res);  // control.cpp
};

// Built-in behaviour of the service, one function per endpoint (defaults.cpp).
std::string random_token(std::size_t bytes);
std::string random_uuid();
// gzip.cpp: a whole body compressed, and an endless stream that decodes to `piece` after
// `piece`: `first` (with the gzip header), then `again` for ever.
std::string gzip_whole(std::string_view bytes);
struct GzipStream {
  std::string first;
  std::string again;
};
GzipStream gzip_stream(std::string_view piece);
// editor_page.cpp: the page of /en/{uuid} when no test set one.
std::string plain_editor_page(std::string_view uuid, std::string_view name);

}  // namespace qb::standin
