// Writing documents: save_downloaded_file with 20 MB against dd writing the same bytes, and
// mirror_save_to_disk of a 100 MB document from the stand-in service against curl -o of the
// same address. Both peers flush to disk as our writes do. Prints times, MB/s and ratios;
// no pass or fail.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>

#include "config.hpp"
#include "documents/saving.hpp"
#include "fake_shell.hpp"
#include "runtime/runtime.hpp"
#include "service/service.hpp"
#include "service/standin.hpp"

namespace {

namespace fs = std::filesystem;
// Both sizes are whole MiB: 20 << 20 is 20,971,520 bytes, which print shows as "20 MiB" and rates
// as 20.97 MB per second of time.
constexpr std::size_t kDownloadSize = 20u << 20;
constexpr std::size_t kDocumentSize = 100u << 20;
constexpr int kRounds = 5;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A fixed seed, so every call returns the same bytes and both sides of a comparison write
// identical content; any tail shorter than 8 bytes stays zero, which neither size here has.
std::string random_bytes(std::size_t n) {
  std::mt19937_64 rng(7);
  std::string out(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = rng();
    std::copy_n(reinterpret_cast<const char*>(&v), 8, out.data() + i);
  }
  return out;
}

// Exits at once, so main's remove_all is never reached and the temporary folder stays on disk.
void fail(const std::string& what) {
  std::cerr << what << "\n";
  std::exit(1);
}

// dd writing the bytes from its standard input, flushed before it ends.
double dd_write(const std::string& bytes, const fs::path& path) {
  auto t0 = std::chrono::steady_clock::now();
  // iflag=fullblock makes dd wait for full 1M blocks from the pipe despite short reads, and
  // conv=fsync flushes the file before dd exits, so the timed span includes the flush.
  std::string command = "dd of='" + path.string() + "' bs=1M iflag=fullblock conv=fsync status=none";
  FILE* pipe = ::popen(command.c_str(), "w");
  if (!pipe) fail("could not start dd");
  if (std::fwrite(bytes.data(), 1, bytes.size(), pipe) != bytes.size()) fail("dd took less than everything");
  // pclose waits for dd to end, which puts dd's flush and exit inside the timing.
  if (::pclose(pipe) != 0) fail("dd failed");
  return seconds_since(t0);
}

// curl -o, then the file flushed as our write flushes it.
double curl_get(const std::string& url, const fs::path& path) {
  auto t0 = std::chrono::steady_clock::now();
  // -f turns an HTTP error status into a nonzero exit, which fail then reports.
  std::string command = "curl -s -f -o '" + path.string() + "' '" + url + "'";
  if (std::system(command.c_str()) != 0) fail("curl failed");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The fsync is timed with the download, matching the flush on our side; when open fails, fail
  // exits before close runs.
  if (fd < 0 || ::fsync(fd) != 0) fail("could not flush curl's file");
  ::close(fd);
  return seconds_since(t0);
}

void print(const char* what, std::size_t size, double ours, const char* peer, double theirs) {
  // Rates use decimal MB while the header shows binary MiB: 104,857,600 bytes print as "100 MiB"
  // and rate as 104.86 MB over the time.
  double mb = static_cast<double>(size) / 1e6;
  std::printf("%s, %zu MiB, best of %d rounds\n", what, size >> 20, kRounds);
  std::printf("  ours %.3f s (%.0f MB/s)   %s %.3f s (%.0f MB/s)   ratio ours/%s %.2f\n", ours, mb / ours, peer, theirs,
              mb / theirs, peer, ours / theirs);
}

void bench_downloads(qb::App& app, const fs::path& dir) {
  std::string bytes = random_bytes(kDownloadSize);
  // Starting at 1e9 lets the first round's time replace it; each side keeps its best of kRounds.
  double ours = 1e9, dd = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());  // the page's bytes, before the clock
    auto t0 = std::chrono::steady_clock::now();
    auto saved = qb::rt::block_on(qb::documents::save_downloaded_file(app, "download.pdf", std::move(copy)));
    ours = std::min(ours, seconds_since(t0));
    if (!saved) fail(saved.error());
    // The saved file is deleted each round, so every round writes a new file rather than finding
    // one there.
    fs::remove(saved->get<std::string>());
    dd = std::min(dd, dd_write(bytes, dir / "dd.pdf"));
    fs::remove(dir / "dd.pdf");
  }
  print("save_downloaded_file", kDownloadSize, ours, "dd", dd);
}

void bench_mirror(qb::App& app, qb::standin::StandIn& service, const fs::path& dir) {
  // A fixed uuid keeps the canned route, the registered local path and the curl address in
  // agreement.
  const std::string uuid = "0b5e7c3a-1d2f-4a6b-9c8d-7e6f5a4b3c2d";
  qb::standin::Canned answer;
  answer.content_type = "application/pdf";
  answer.body = random_bytes(kDocumentSize);
  service.respond("GET", "/api/document/" + uuid + "/download", std::move(answer));
  fs::path local = dir / "local.pdf";
  // local.pdf does not exist yet here; value_or supplies a default NamedFile whenever named_file
  // yields none.
  qb::register_local_path(*app.state, uuid, local, qb::files::named_file(local).value_or(qb::files::NamedFile{}));
  std::string url = qb::config::BASE_URL() + "/api/document/" + uuid + "/download";
  double ours = 1e9, curl = 1e9, download = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto t_download = std::chrono::steady_clock::now();
    // The download is timed alone so the report can show how much of the mirror's time it accounts
    // for.
    auto fetched = qb::rt::block_on(qb::service::download_document(app.state->session, uuid));
    download = std::min(download, seconds_since(t_download));
    if (!fetched || fetched->size() != kDocumentSize) fail("the download failed");
    auto t0 = std::chrono::steady_clock::now();
    auto mirrored = qb::rt::block_on(qb::documents::mirror_save_to_disk(app, uuid));
    ours = std::min(ours, seconds_since(t0));
    if (!mirrored) fail(mirrored.error());
    if (fs::file_size(local) != kDocumentSize) fail("the mirrored file has the wrong size");
    // curl overwrites the same file each round; remove_all in main clears it at the end.
    curl = std::min(curl, curl_get(url, dir / "curl.pdf"));
  }
  print("mirror_save_to_disk", kDocumentSize, ours, "curl", curl);
  std::printf("  of which the download alone %.3f s (ratio to curl %.2f)\n", download, download / curl);
}

}  // namespace

int main() {
  auto& service = qb::standin::process_standin();  // before anything reads the origins
  fs::path dir = fs::temp_directory_path() / ("qb-save-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto shell = std::make_shared<qb::testing::FakeShell>();
  // Downloads are pointed inside the temporary folder, so its final removal also covers them.
  shell->has_window = false;
  shell->downloads = (dir / "Downloads").string();
  auto state = std::make_shared<qb::AppState>();
  state->session = std::make_shared<qb::AuthSession>();
  state->session->cookie_jar = std::make_shared<qb::net::CookieJar>();
  // The client shares the session's cookie jar, so cookies set on one request reach the next.
  auto client = qb::net::HttpClient::build({state->session->cookie_jar, qb::config::USER_AGENT, 5, ""});
  if (!client) fail(client.error());
  state->session->client = *client;
  qb::App app{shell, state, {"save_bench"}};

  // Downloads run before the mirror, so each set of rounds is timed without the other running.
  bench_downloads(app, dir);
  bench_mirror(app, service, dir);
  fs::remove_all(dir);
  return 0;
}
