// A 100 MB PDF uploaded by service::upload_pdf, the application's own path from the file's
// name to the service's answer, to the stand-in service; the peer is the curl command line
// tool posting the same file as a form to the same endpoint. Both run on the same cores, in
// alternating order; prints the median and range of time and peak memory growth against the
// file's size and against curl's; no pass or fail.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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
#include "service/standin.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFileSize = 100u * 1024 * 1024;
constexpr int kRounds = 5;
constexpr int kCores = 2;  // CI may have only two

void write_file(const fs::path& path) {
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> block(1 << 17);
  std::ofstream out(path, std::ios::binary);
  out.write("%PDF-1.7\n", 9);
  for (std::size_t written = 9; written < kFileSize;) {
    for (auto& w : block) w = rng();
    std::size_t n = std::min(block.size() * 8, kFileSize - written);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

// The length of the file part of a one-part form, or -1 when the body is no such form: the
// stand-in's answer, so each side can check that all of it arrived.
long file_part_length(const qb::standin::Recorded& r) {
  auto type = r.header("Content-Type").value_or("");
  auto at = type.find("boundary=");
  if (at == std::string::npos) return -1;
  std::string tail = "\r\n--" + type.substr(at + 9) + "--\r\n";
  auto head_end = r.body.find("\r\n\r\n");
  if (head_end == std::string::npos || !r.body.ends_with(tail)) return -1;
  return static_cast<long>(r.body.size() - tail.size() - head_end - 4);
}

// The stand-in in a child process, so that its copies of the request count neither in our
// memory nor in our time. Forked before any thread; answers with the file part's length.
struct StandInChild {
  pid_t pid = -1;
  std::string site;

  StandInChild() {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      qb::standin::StandIn standin({.control_api = true});
      if (!standin.start()) std::_Exit(1);
      standin.set_check_xsrf(false);  // curl sends no token
      standin.on(qb::standin::Origin::Site, "POST", "/en/document/upload", [](const qb::standin::Recorded& r) {
        return qb::standin::Canned::json(200, "{\"uuid\":\"" + std::to_string(file_part_length(r)) + "\"}");
      });
      std::string url = standin.site_url();
      if (::write(fds[1], url.data(), url.size()) != static_cast<ssize_t>(url.size())) std::_Exit(1);
      ::close(fds[1]);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char buf[256];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) std::abort();
    site.assign(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
  }
  ~StandInChild() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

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

// Both clients on the same first `kCores` cores this process may use; children inherit it.
void pin_to_cores() {
  cpu_set_t allowed, pinned;
  CPU_ZERO(&pinned);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < kCores; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &pinned), ++taken;
  }
  ::sched_setaffinity(0, sizeof pinned, &pinned);
}

struct Sample {
  double seconds = 0;
  long kib = 0;  // ours: VmHWM above the resident size before; curl: its whole VmHWM
};

void expect_whole(const std::string& who, const std::string& answer) {
  if (answer == std::to_string(kFileSize)) return;
  std::cerr << who << " upload arrived wrong: the stand-in counted " << answer << " bytes\n";
  std::exit(1);
}

// One upload through the application: read, form, send, answer.
Sample ours(const std::shared_ptr<qb::AuthSession>& session, const fs::path& path) {
  reset_peak();
  long before = status_kib("VmRSS:");
  auto t0 = std::chrono::steady_clock::now();
  auto uuid = qb::rt::block_on(qb::service::upload_pdf(session, path.string()));
  Sample s{bench::seconds_since(t0), status_kib("VmHWM:") - before};
  if (!uuid) std::cerr << "our upload failed: " << uuid.error() << "\n", std::exit(1);
  expect_whole("our", *uuid);
  return s;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One upload by the curl tool, under /usr/bin/time -v for its peak resident size (KiB): a
// child spawned straight from this process would report our own high-water mark.
Sample theirs(const fs::path& path, const std::string& url, const fs::path& dir) {
  std::string form = "file=@" + path.string() + ";type=application/pdf";
  fs::path report = dir / "time.txt", answer = dir / "answer.json";
  std::vector<std::string> args = {"/usr/bin/time", "-v", "-o", report.string(), "curl", "-s", "-o", answer.string(),
                                   "-H", "Expect:", "-F", form, url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, "/usr/bin/time", nullptr, nullptr, argv.data(), environ) != 0)
    std::cerr << "could not start /usr/bin/time curl\n", std::exit(1);
  int status = 0;
  waitpid(pid, &status, 0);
  Sample s{bench::seconds_since(t0), 0};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::cerr << "curl failed\n", std::exit(1);
  std::string text = read_text(report);
  const std::string key = "Maximum resident set size (kbytes):";
  if (auto at = text.find(key); at != std::string::npos) s.kib = std::strtol(text.c_str() + at + key.size(), nullptr, 10);
  std::string body = read_text(answer);
  auto at = body.find("\"uuid\":\"");
  expect_whole("curl's", at == std::string::npos ? body : body.substr(at + 8, body.find('"', at + 8) - at - 8));
  return s;
}

// The stand-in forgets the requests it recorded, 100 MB each.
void forget_requests(const std::string& site) {
  std::string url = site + "/__standin/clear";
  std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", "-X", "POST", url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, nullptr, 0);
}

struct Spread {
  double median, low, high;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

void print_row(const char* what, const Spread& s, const char* unit) {
  std::printf("  %-34s median %7.2f%s  range %.2f .. %.2f\n", what, s.median, unit, s.low, s.high);
}

}  // namespace

int main() {
  StandInChild server;
  ::setenv("QUILLBOX_BASE_URL", server.site.c_str(), 1);
  const std::string upload_url = qb::config::BASE_URL() + "/en/document/upload";
  pin_to_cores();

  fs::path dir = fs::temp_directory_path() / ("qb-upload-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "big.pdf";
  write_file(file);

  auto session = std::make_shared<qb::AuthSession>();
  session->cookie_jar = std::make_shared<qb::net::CookieJar>();
  auto client = qb::net::HttpClient::build({session->cookie_jar, qb::config::USER_AGENT, qb::config::MAX_REDIRECTS, ""});
  if (!client) return std::cerr << client.error() << "\n", 1;
  session->client = *client;

  std::vector<Sample> mine, peer;
  for (int round = 0; round < kRounds; ++round) {
    auto run_ours = [&] { mine.push_back(ours(session, file)), forget_requests(server.site); };
    auto run_curl = [&] { peer.push_back(theirs(file, upload_url, dir)), forget_requests(server.site); };
    if (round % 2 == 0) run_ours(), run_curl();
    else run_curl(), run_ours();
  }
  fs::remove_all(dir);

  const double file_kib = kFileSize / 1024.0;
  std::vector<double> our_s, curl_s, time_ratio, our_mem, curl_mem, mem_ratio;
  for (int i = 0; i < kRounds; ++i) {
    our_s.push_back(mine[i].seconds);
    curl_s.push_back(peer[i].seconds);
    time_ratio.push_back(mine[i].seconds / peer[i].seconds);
    our_mem.push_back(mine[i].kib / file_kib);
    curl_mem.push_back(peer[i].kib / file_kib);
    mem_ratio.push_back(static_cast<double>(mine[i].kib) / static_cast<double>(std::max(peer[i].kib, 1L)));
  }
  std::printf("upload of %zu MiB to the stand-in, %d rounds alternated, both on %d cores\n", kFileSize >> 20, kRounds,
              kCores);
  print_row("time ours (upload_pdf)", spread(our_s), " s");
  print_row("time curl -F", spread(curl_s), " s");
  print_row("time ours / curl", spread(time_ratio), "  ");
  print_row("memory ours: peak growth / file", spread(our_mem), "  ");
  print_row("memory curl: peak (VmHWM) / file", spread(curl_mem), "  ");
  print_row("memory ours growth / curl peak", spread(mem_ratio), "  ");
  return 0;
}
