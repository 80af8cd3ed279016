// A 100 MB PDF uploaded by service::upload_pdf, the application's own path from the file's
// name to the service's answer, to a local server; the peer is the curl command line tool
// posting the same file as a form to the same endpoint. Prints time and peak memory and
// their ratios; no pass or fail.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "bench_server.hpp"
#include "config.hpp"
#include "net/cookie_jar.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"
#include "service/service.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFileSize = 100u * 1024 * 1024;
constexpr int kRounds = 7;

void write_file(const fs::path& path) {
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> block(1 << 17);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t written = 0; written < kFileSize; written += block.size() * 8) {
    for (auto& w : block) w = rng();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

// Sets VmHWM back to the current resident size, so each round's peak is its own.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Memory {
  long peak_kib = 0;    // the process's high-water mark during the upload
  long growth_kib = 0;  // that mark above the resident size just before it
};

// One upload through the application: read, form, send, answer.
double ours(const std::shared_ptr<qb::AuthSession>& session, const fs::path& path, Memory& memory) {
  reset_peak();
  long before = status_kib("VmRSS:");
  auto t0 = std::chrono::steady_clock::now();
  auto uuid = qb::rt::block_on(qb::service::upload_pdf(session, path.string()));
  double t = bench::seconds_since(t0);
  long peak = status_kib("VmHWM:");
  memory.peak_kib = std::max(memory.peak_kib, peak);
  memory.growth_kib = std::max(memory.growth_kib, peak - before);
  if (!uuid || *uuid != std::to_string(kFileSize)) {
    std::cerr << "our upload failed: " << (uuid ? "the server counted " + *uuid + " bytes" : uuid.error()) << "\n";
    std::exit(1);
  }
  return t;
}

// One upload by the curl tool, under /usr/bin/time -v for its peak memory (KiB): a child
// spawned straight from this process would inherit our own high-water mark across exec.
double theirs(const fs::path& path, const std::string& url, const fs::path& report, long& rss_kib) {
  std::string form = "file=@" + path.string() + ";type=application/pdf";
  std::vector<std::string> args = {"/usr/bin/time", "-v", "-o", report.string(), "curl", "-s", "-o", "/dev/null",
                                   "-H", "Expect:", "-F", form, url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, "/usr/bin/time", nullptr, nullptr, argv.data(), environ) != 0) {
    std::cerr << "could not start /usr/bin/time curl\n";
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double t = bench::seconds_since(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "curl failed\n";
    std::exit(1);
  }
  std::ifstream in(report);
  std::string line;
  const std::string key = "Maximum resident set size (kbytes):";
  while (std::getline(in, line)) {
    if (auto at = line.find(key); at != std::string::npos) rss_kib = std::max(rss_kib, std::strtol(line.c_str() + at + key.size(), nullptr, 10));
  }
  return t;
}

}  // namespace

int main() {
  // The server is forked before any thread; the origins point at it before anything reads them.
  bench::ChildServer server([](httplib::Server& s) {
    s.Get("/en", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "XSRF-TOKEN=bench-token; Path=/");
      res.set_content("<html></html>", "text/html");
    });
    // Counts the bytes of the form's parts and drops them: the same work for both clients.
    // The count is the answer's uuid, so each side can check that all of it arrived.
    s.Post("/en/document/upload", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
      std::size_t n = 0;
      reader([](const httplib::MultipartFormData&) { return true; },
             [&](const char*, std::size_t len) {
               n += len;
               return true;
             });
      res.set_content("{\"uuid\":\"" + std::to_string(n) + "\"}", "application/json");
    });
  });
  std::string base = server.url("");
  ::setenv("QUILLBOX_BASE_URL", base.c_str(), 1);
  const std::string upload_url = qb::config::BASE_URL() + "/en/document/upload";

  fs::path dir = fs::temp_directory_path() / ("qb-upload-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "big.pdf";
  write_file(file);

  auto session = std::make_shared<qb::AuthSession>();
  session->cookie_jar = std::make_shared<qb::net::CookieJar>();
  auto client = qb::net::HttpClient::build({session->cookie_jar, qb::config::USER_AGENT, qb::config::MAX_REDIRECTS, ""});
  if (!client) return std::cerr << client.error() << "\n", 1;
  session->client = *client;

  double best_ours = 1e9, best_curl = 1e9;
  Memory memory;
  long curl_kib = 0;
  for (int round = 0; round < kRounds; ++round) {
    best_ours = std::min(best_ours, ours(session, file, memory));
    best_curl = std::min(best_curl, theirs(file, upload_url, dir / "time.txt", curl_kib));
  }
  fs::remove_all(dir);

  const double file_kib = kFileSize / 1024.0;
  std::printf("upload_pdf of %zu MiB, best of %d rounds\n", kFileSize >> 20, kRounds);
  std::printf("  time   ours %.3f s (read, form, send, answer)   curl -F %.3f s\n", best_ours, best_curl);
  std::printf("  ratio  ours/curl %.2f (aim <= 1.1)\n", best_ours / best_curl);
  std::printf("  memory ours peak %.1f MiB, of it %.1f MiB above the resident size before   curl %.1f MiB\n",
              memory.peak_kib / 1024.0, memory.growth_kib / 1024.0, curl_kib / 1024.0);
  std::printf("  ratio  ours peak / file size %.2f (aim <= 1.1)   growth / file size %.2f\n", memory.peak_kib / file_kib,
              memory.growth_kib / file_kib);
  return 0;
}
