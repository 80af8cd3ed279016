// 200 concurrent GETs against a local server: through HttpClient (coroutines on the
// workers, one I/O thread) and through a plain libcurl multi loop, in the same run. Prints
// the throughput of each and their ratio; no pass or fail.
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <iostream>
#include <vector>

#include "bench_server.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace {

constexpr int kConcurrent = 200;
constexpr int kRounds = 10;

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
double requests_per_second(F&& round) {
  round();  // warm-up: connections opened
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) round();
  return kConcurrent * kRounds / bench::seconds_since(t0);
}

}  // namespace

int main() {
  bench::ChildServer server([](httplib::Server& s) {
    s.Get("/small", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  });
  auto client = qb::net::HttpClient::build({nullptr, "QuillboxDesktop/0.1.0 (bench)", 5, ""});
  if (!client) return std::cerr << client.error() << "\n", 1;
  const std::string url = server.url("/small");

  CURLM* multi = curl_multi_init();
  double plain = requests_per_second([&] { round_plain(multi, url); });
  double ours = requests_per_second([&] { round_through_client(*client, url); });
  double plain_again = requests_per_second([&] { round_plain(multi, url); });
  curl_multi_cleanup(multi);

  std::printf("%d concurrent GETs x %d rounds, %u workers\n", kConcurrent, kRounds, qb::rt::worker_count());
  std::printf("  HttpClient %.0f req/s   plain multi loop %.0f req/s (then %.0f)\n", ours, plain, plain_again);
  std::printf("  throughput ratio HttpClient/plain %.2f\n", ours / std::max(plain, plain_again));
  return 0;
}
