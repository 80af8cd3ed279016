// The folder scan of the library over 10,000 PDFs among 10,000 other files: scan_folder and
// the whole load_library (signed out, so no request) against find | sort reading the same
// folder in the same run. Prints times and ratios; no pass or fail. What the page then costs
// to paint is library_paint_bench.py's measure.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "documents/library.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kPdfs = 10000;
constexpr int kOthers = 10000;
constexpr int kRounds = 5;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void fill(const fs::path& dir) {
  fs::create_directories(dir);
  for (int i = 0; i < kPdfs; ++i) {
    // Mixed case and a spread of sizes, so the sort and the size reads do real work.
    std::string name = (i % 3 == 0 ? "Report-" : "scan-") + std::to_string((i * 7919) % kPdfs) + (i % 5 ? ".pdf" : ".PDF");
    std::ofstream(dir / name) << std::string(static_cast<std::size_t>(i % 97), 'x');
  }
  for (int i = 0; i < kOthers; ++i) std::ofstream(dir / ("note-" + std::to_string(i) + ".txt")) << "n";
}

// Lines printed by find | sort; -iname so both sides count the same files.
double find_sort(const fs::path& dir, std::size_t& lines) {
  std::string cmd = "find '" + dir.string() + "' -maxdepth 1 -type f -iname '*.pdf' -printf '%s %f\\n' | LC_ALL=C sort";
  auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  if (!pipe) return 0;
  char buffer[1 << 16];
  lines = 0;
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) lines += std::count(buffer, buffer + n, '\n');
  pipe.reset();
  return seconds_since(t0);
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

  double best_scan = 1e9, best_library = 1e9, best_find = 1e9;
  std::size_t scanned = 0, listed = 0, found = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    scanned = qb::documents::scan_folder(dir.string()).files.size();
    best_scan = std::min(best_scan, seconds_since(t0));

    t0 = std::chrono::steady_clock::now();
    auto library = qb::rt::block_on(qb::documents::load_library(app));
    listed = library ? (*library)["folders"][0]["files"].size() : 0;
    best_library = std::min(best_library, seconds_since(t0));

    best_find = std::min(best_find, find_sort(dir, found));
  }
  fs::remove_all(dir);

  std::printf("best of %d rounds (files listed: scan %zu, load_library %zu, find %zu)\n", kRounds, scanned, listed, found);
  std::printf("  scan_folder   %.1f ms   ratio to find | sort %.2f\n", best_scan * 1e3, best_scan / best_find);
  std::printf("  load_library  %.1f ms   ratio to find | sort %.2f (includes the answer as JSON)\n", best_library * 1e3,
              best_library / best_find);
  std::printf("  find | sort   %.1f ms\n", best_find * 1e3);
  return scanned == found && listed == found ? 0 : 1;
}
