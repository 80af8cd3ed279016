// 200 concurrent GETs against a local server: through HttpClient (coroutines on the
// workers, one I/O thread) and through a plain libcurl multi loop, in the same run. Prints
// the throughput of each and their ratio; no pass or fail.
//
// Two servers: one writing an answer's head and body apart, as httplib does by default, so
// that on a reused connection the body waits for the client's delayed ACK (about 40 ms of
// every round, the same for both clients); and one with TCP_NODELAY, where the rounds are
// short and the clients' own costs show.
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <iostream>
#include <thread>
#include <vector>

#include "bench_server.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace {

constexpr int kConcurrent = 200;

// One round: kConcurrent requests started at once, awaited together.
void round_through_client(const std::shared_ptr<qb::net::HttpClient>& client, const std::string& url) {
  std::atomic<int> left{kConcurrent};
  std::atomic<int> failed{0};
  std::promise<void> all_done;
  for (int i = 0; i < kConcurrent; ++i) {
    qb::rt::spawn([](std::shared_ptr<qb::net::HttpClient> c, std::string u, std::atomic<int>* left,
                     std::atomic<int>* failed, std::promise<void>* done) -> qb::rt::Task<void> {
      qb::net::Request r;
      r.url = u;
      auto answer = co_await c->send(std::move(r));
      if (!answer || answer->status != 200) ++*failed;
      if (--*left == 0) done->set_value();
    }(client, url, &left, &failed, &all_done));
  }
  all_done.get_future().wait();
  if (failed) std::cerr << failed << " requests through the client failed\n";
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// The same round with bare easy handles on a multi handle kept across rounds, as a
// program without a client layer would do it.
void round_plain(CURLM* multi, const std::string& url) {
  std::vector<CURL*> easies;
  for (int i = 0; i < kConcurrent; ++i) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_multi_add_handle(multi, e);
    easies.push_back(e);
  }
  int running = 1, failed = 0;
  while (running) {
    curl_multi_perform(multi, &running);
    int queued;
    while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
      if (m->msg == CURLMSG_DONE && m->data.result != CURLE_OK) ++failed;
    }
    if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  for (CURL* e : easies) {
    curl_multi_remove_handle(multi, e);
    curl_easy_cleanup(e);
  }
  if (failed) std::cerr << failed << " plain requests failed\n";
}

template <class F>
double requests_per_second(int rounds, F&& round) {
  round();  // warm-up: connections opened
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) round();
  return kConcurrent * rounds / bench::seconds_since(t0);
}

// Each measurement has the server to itself: its client's connections are closed when it
// ends, since httplib wakes every ~11 ms for each idle keep-alive connection and would
// otherwise burden the measurements that follow, not the first one.
double plain_rate(int rounds, const std::string& url) {
  CURLM* multi = curl_multi_init();
  double rate = requests_per_second(rounds, [&] { round_plain(multi, url); });
  curl_multi_cleanup(multi);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server's threads see the close
  return rate;
}

double client_rate(int rounds, const std::string& url) {
  auto client = qb::net::HttpClient::build({nullptr, "QuillboxDesktop/0.1.0 (bench)", 5, ""});
  if (!client) return std::cerr << client.error() << "\n", 0;
  double rate = requests_per_second(rounds, [&] { round_through_client(*client, url); });
  std::weak_ptr<qb::net::HttpClient> gone = *client;
  client->reset();  // the last request's coroutine may still hold it for a moment
  while (!gone.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return rate;
}

// The plain loop is measured before and after the client; the ratio is against the better.
void compare(const char* title, int rounds, const std::string& url) {
  double plain = plain_rate(rounds, url);
  double ours = client_rate(rounds, url);
  double plain_again = plain_rate(rounds, url);
  std::printf(" %s, %d rounds:\n", title, rounds);
  std::printf("  HttpClient %.0f req/s   plain multi loop %.0f req/s (then %.0f)\n", ours, plain, plain_again);
  std::printf("  throughput ratio HttpClient/plain %.2f\n", ours / std::max(plain, plain_again));
}

void small_route(httplib::Server& s) {
  s.Get("/small", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
}

}  // namespace

int main() {
  // Both forked before any thread starts.
  bench::ChildServer split(small_route);
  bench::ChildServer at_once([](httplib::Server& s) {
    s.set_tcp_nodelay(true);
    small_route(s);
  });

  std::printf("%d concurrent GETs, %u workers\n", kConcurrent, qb::rt::worker_count());
  compare("server writing head and body apart (the body waits for the delayed ACK)", 10, split.url("/small"));
  compare("server with TCP_NODELAY", 40, at_once.url("/small"));
  return 0;
}
