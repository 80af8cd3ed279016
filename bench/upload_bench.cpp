// A 100 MB file POSTed as a multipart form to a local server: our client against the curl
// command line tool sending the same file to the same endpoint. Prints time and peak memory
// and their ratios; no pass or fail.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "bench_server.hpp"
#include "net/http.hpp"
#include "net/multipart.hpp"
#include "runtime/runtime.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFileSize = 100u * 1024 * 1024;
constexpr int kRounds = 3;

void write_file(const fs::path& path) {
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> block(1 << 17);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t written = 0; written < kFileSize; written += block.size() * 8) {
    for (auto& w : block) w = rng();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

// The whole file in one string, read straight into it (no zero fill first: touching 100 MB
// of fresh pages twice costs as much as the upload itself).
std::string read_file(const fs::path& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  bytes.resize_and_overwrite(fs::file_size(path), [fd](char* p, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      ssize_t got = ::read(fd, p + done, n - done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  });
  ::close(fd);
  return bytes;
}

struct Timing {
  double total = 1e9;  // reading the file, building the form, sending it
  double send = 1e9;   // sending alone
};

// One upload through our client, the file read as the application reads it: whole.
void ours(qb::net::HttpClient& client, const fs::path& path, const std::string& url, Timing& best) {
  auto t0 = std::chrono::steady_clock::now();
  qb::net::Request request;
  request.method = "POST";
  request.url = url;
  request.header("Accept", "application/json");
  qb::net::attach(request, qb::net::file_form("file", path.filename().string(), "application/octet-stream", read_file(path)));
  auto t_send = std::chrono::steady_clock::now();
  auto answer = qb::rt::block_on(client.send(std::move(request)));
  best.send = std::min(best.send, bench::seconds_since(t_send));
  best.total = std::min(best.total, bench::seconds_since(t0));
  if (!answer || answer->status != 200 || answer->body != std::to_string(kFileSize)) {
    std::cerr << "our upload failed: " << (answer ? std::to_string(answer->status) + " " + answer->body : answer.error()) << "\n";
    std::exit(1);
  }
}

// One upload by the curl tool, under /usr/bin/time -v for its peak memory (KiB): a child
// spawned straight from this process would inherit our own high-water mark across exec.
double theirs(const fs::path& path, const std::string& url, const fs::path& report, long& rss_kib) {
  std::string form = "file=@" + path.string();
  std::vector<std::string> args = {"/usr/bin/time", "-v", "-o", report.string(), "curl", "-s", "-o", "/dev/null",
                                   "-F", form, url};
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
  bench::ChildServer server([](httplib::Server& s) {
    // Counts the bytes of the form's parts and drops them: the same work for both clients.
    s.Post("/upload", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
      std::size_t n = 0;
      reader([](const httplib::MultipartFormData&) { return true; },
             [&](const char*, std::size_t len) {
               n += len;
               return true;
             });
      res.set_content(std::to_string(n), "text/plain");
    });
  });
  fs::path dir = fs::temp_directory_path() / ("qb-upload-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "big.bin";
  write_file(file);
  long base_kib = bench::peak_rss_kib();

  auto client = qb::net::HttpClient::build({nullptr, "QuillboxDesktop/0.1.0 (bench)", 5, ""});
  if (!client) return std::cerr << client.error() << "\n", 1;
  Timing best;
  double best_curl = 1e9;
  long curl_kib = 0;
  for (int round = 0; round < kRounds; ++round) {
    ours(**client, file, server.url("/upload"), best);
    best_curl = std::min(best_curl, theirs(file, server.url("/upload"), dir / "time.txt", curl_kib));
  }
  long ours_kib = bench::peak_rss_kib();
  fs::remove_all(dir);

  const double file_kib = kFileSize / 1024.0;
  std::printf("upload of %zu MiB, best of %d rounds\n", kFileSize >> 20, kRounds);
  std::printf("  time   ours %.3f s (of which sending %.3f s)   curl %.3f s\n", best.total, best.send, best_curl);
  std::printf("  ratio  ours/curl %.2f (aim <= 1.2)   sending alone/curl %.2f\n", best.total / best_curl,
              best.send / best_curl);
  std::printf("  memory ours %.1f MiB (before the uploads %.1f MiB)   curl %.1f MiB\n", ours_kib / 1024.0,
              base_kib / 1024.0, curl_kib / 1024.0);
  std::printf("  ratio  ours peak / file size %.2f (aim <= 2.5)   ours/curl %.2f\n", ours_kib / file_kib,
              static_cast<double>(ours_kib) / static_cast<double>(curl_kib));
  return 0;
}
