// The folder scan of the library over 200,000 PDFs among 20,000 other files: list_folder and
// the whole load_library (signed out, so no request), its answer written out as JSON text,
// against `find DIR -name '*.pdf' | sort` reading the same folder in the same run, taking
// turns. Prints medians and ratios; no pass or fail. Run it under one taskset so that both
// sides share their cores. What the window then costs is library_window_bench.py's measure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "documents/library.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kPdfs = 200000;
constexpr int kOthers = 20000;
constexpr int kRounds = 5;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void touch(const fs::path& path, int bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (bytes > 0) (void)!::write(fd, "%PDF-1.4\n", static_cast<std::size_t>(bytes));
  ::close(fd);
}

void fill(const fs::path& dir) {
  fs::create_directories(dir);
  // Mixed case and a spread of tiny sizes, so the sort and the size reads do real work.
  for (int i = 0; i < kPdfs; ++i)
    touch(dir / ((i % 3 == 0 ? "Report-" : "scan-") + std::to_string((i * 7919) % kPdfs) + ".pdf"), i % 10);
  for (int i = 0; i < kOthers; ++i) touch(dir / ("note-" + std::to_string(i) + ".txt"), 1);
}

// Lines printed by find | sort.
double find_sort(const fs::path& dir, std::size_t& lines) {
  std::string cmd = "find '" + dir.string() + "' -name '*.pdf' | sort";
  auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  if (!pipe) return 0;
  char buffer[1 << 16];
  lines = 0;
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) lines += std::count(buffer, buffer + n, '\n');
  pipe.reset();
  return seconds_since(t0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("qb-library-bench-" + std::to_string(::getpid()));
  auto t_fill = std::chrono::steady_clock::now();
  fill(dir);
  std::printf("folder of %d PDFs and %d other files made in %.2f s\n", kPdfs, kOthers, seconds_since(t_fill));

  auto state = std::make_shared<qb::AppState>();
  state->folder_store = std::make_shared<qb::FolderStore>();
  state->folder_store->list.with([&](auto& l) { l.push_back(dir.string()); });
  qb::App app{nullptr, state, {"library_bench"}};

  std::vector<double> scans, libraries, finds, scan_ratio, library_ratio;
  std::size_t scanned = 0, listed = 0, found = 0, answer_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    double find_s = 0;
    if (round % 2 == 0) find_s = find_sort(dir, found);

    auto t0 = std::chrono::steady_clock::now();
    scanned = qb::documents::list_folder(dir.string()).files.size();
    double scan_s = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    auto library = qb::rt::block_on(qb::documents::load_library(app));
    double library_s = seconds_since(t0);
    answer_bytes = library ? library->text.size() : 0;
    listed = library ? qb::shell::Json::parse(library->text)["folders"][0]["files"].size() : 0;

    if (round % 2 == 1) find_s = find_sort(dir, found);
    scans.push_back(scan_s);
    libraries.push_back(library_s);
    finds.push_back(find_s);
    scan_ratio.push_back(scan_s / find_s);
    library_ratio.push_back(library_s / find_s);
  }
  fs::remove_all(dir);

  std::printf("median of %d rounds, order alternated (files listed: scan %zu, load_library %zu, find %zu)\n", kRounds,
              scanned, listed, found);
  std::printf("  list_folder   %.1f ms   ratio to find | sort %.2f\n", median(scans) * 1e3, median(scan_ratio));
  std::printf("  load_library  %.1f ms   ratio to find | sort %.2f (its answer written out: %.1f MiB)\n",
              median(libraries) * 1e3, median(library_ratio), answer_bytes / 1048576.0);
  std::printf("  find DIR -name '*.pdf' | sort   %.1f ms\n", median(finds) * 1e3);
  return scanned == found && listed == found ? 0 : 1;
}
