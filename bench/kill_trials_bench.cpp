// Kills a process with SIGKILL in the middle of saving, again and again, and counts the files
// that come out damaged: the saved session (cookies.json), and documents of 20 MB and 300 MB
// written back over their local file, one of them in a folder that takes no new file from the
// writer though the file itself is writable (aim: 0 damaged; there, 0 changed). Leftover
// temporary files are counted too: the start-up step removes those of the state files, and
// the next write-back of a document, made by a new process as after a restart, removes those
// beside it (aim: 0 left).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "documents/document_files.hpp"
#include "net/cookie_jar.hpp"
#include "net/cookie_store.hpp"
#include "net/url.hpp"
#include "session/session.hpp"
#include "state.hpp"

namespace fs = std::filesystem;
using namespace qb;

namespace {

struct Outcome {
  int corrupt = 0;
  int temps_left = 0;
};

int count_temps(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".")) ++n;
  return n;
}

// Runs `writer` in a child until it is killed at a random moment; then judges the file.
// `sweep`: the bench removes the temporary files after each kill itself.
Outcome trials(int count, const fs::path& dir, const std::function<void()>& writer,
               const std::function<bool()>& intact, bool sweep) {
  std::mt19937 random(42);
  Outcome out;
  for (int i = 0; i < count; ++i) {
    pid_t child = ::fork();
    if (child == 0) {
      for (;;) writer();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 30000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (!intact()) ++out.corrupt;
    if (!sweep) continue;
    out.temps_left += count_temps(dir);
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with(".")) fs::remove(e.path());
  }
  if (!sweep) out.temps_left = count_temps(dir);
  return out;
}

Outcome cookie_trials(int count, const fs::path& dir) {
  AuthSession session;
  session.cookie_jar = std::make_shared<net::CookieJar>();
  auto file = dir / "cookies.json";
  session.jar_path.with([&](auto& p) { p = file; });
  auto site = net::parse_url("https://quillbox.example/en").value();
  session.cookie_jar->with([&](net::CookieStore& store) {
    for (int i = 0; i < 400; ++i)
      store.store_response_cookie("c" + std::to_string(i) + "=" + std::string(200, 'v') + "; Max-Age=86400", site);
  });
  session::save_cookie_jar(session);
  int round = 0;
  auto writer = [&] {
    session.cookie_jar->with([&](net::CookieStore& store) {
      store.store_response_cookie("round=" + std::to_string(++round) + "; Max-Age=86400", site);
    });
    session::save_cookie_jar(session);
  };
  auto intact = [&] {
    auto text = files::read_whole_file(file);
    return text.has_value() && net::from_cookies_json(*text).has_value();
  };
  return trials(count, dir, writer, intact, /*sweep=*/true);
}

std::string document_bytes(std::size_t size, char fill) { return "%PDF-" + std::string(size - 5, fill); }

// `local` made the record of a document opened from `file`: what its path names now.
void open_as_document(LocalFile& local, const fs::path& file) {
  local.path = file;
  local.named.with([&](files::NamedFile& named) { named = files::named_file(file).value(); });
}

// The next write-back after the kills, by a process of its own as after a restart: this
// program again, in its writer mode.
bool write_back_in_new_process(const fs::path& file, std::size_t size) {
  pid_t child = ::fork();
  if (child == 0) {
    std::string bytes = std::to_string(size);
    ::execl("/proc/self/exe", "kill_trials_bench", "--write-back", file.c_str(), bytes.c_str(),
            static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct DocumentOutcome {
  Outcome kills;
  int changed = 0;  // targets that differ from what they held before the kill
  int temps_after_next_write = 0;
  bool next_write_ok = false;
  double save_seconds = 0;
};

// Write-backs of a document of `size` bytes in `dir`, each child killed at a random moment
// of its first two saves, each save alternating the two contents. `locked`: the folder takes no new file from the writer, who may
// write the file itself: every save must fail and leave it as it was.
DocumentOutcome document_trials(int count, const fs::path& dir, std::size_t size, bool locked) {
  auto file = dir / "report.pdf";
  const std::string a = document_bytes(size, 'a'), b = document_bytes(size, 'b');
  DocumentOutcome out;
  (void)documents::replace_document(file, a);
  // Timed as the trials' writers run: in a child of this large process, whose first touch of
  // the document's pages is slower than the parent's.
  auto started = std::chrono::steady_clock::now();
  if (pid_t timed = ::fork(); timed == 0) {
    std::_Exit(documents::replace_document(file, a) ? 0 : 1);
  } else {
    ::waitpid(timed, nullptr, 0);
  }
  out.save_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  constexpr uid_t kNobody = 65534;
  if (locked) {
    ::chown(file.c_str(), kNobody, static_cast<gid_t>(-1));
    ::chmod(dir.c_str(), 0555);
  }
  std::mt19937 random(7);
  auto window_us = static_cast<unsigned>(2e6 * out.save_seconds) + 1000;
  for (int i = 0; i < count; ++i) {
    auto before = files::read_regular_file(file).value_or("");
    // Which of the two it holds, told here: comparing in the child costs it its first touch
    // of every page.
    bool holds_a = before.size() == a.size() && before[5] == 'a';
    LocalFile local;
    open_as_document(local, file);
    pid_t child = ::fork();
    if (child == 0) {
      if (locked && ::setuid(kNobody) != 0) std::_Exit(1);
      bool flip = holds_a;
      for (;;) (void)documents::write_back(local, (flip = !flip) ? a : b);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % window_us));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto now = files::read_regular_file(file);
    if (!now || (*now != a && *now != b)) ++out.kills.corrupt;
    if (!now || *now != before) ++out.changed;
  }
  out.kills.temps_left = count_temps(dir);
  if (locked) ::chmod(dir.c_str(), 0755);
  out.next_write_ok = write_back_in_new_process(file, size) && files::read_regular_file(file).value_or("") == document_bytes(size, 'c');
  out.temps_after_next_write = count_temps(dir);
  return out;
}

void print_documents(const char* what, int count, const DocumentOutcome& out) {
  std::printf("kill -9 during %s: %d kills (one save: %.2f s), %d damaged files, %d changed, %d temporary files left by them\n",
              what, count, out.save_seconds, out.kills.corrupt, out.changed, out.kills.temps_left);
  std::printf("  the next write-back (new process): %s, %d temporary files left beside the file\n",
              out.next_write_ok ? "written" : "FAILED", out.temps_after_next_write);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--write-back") {
    LocalFile local;
    open_as_document(local, argv[2]);
    return documents::write_back(local, document_bytes(std::stoul(argv[3]), 'c')) ? 0 : 1;
  }
  int count = argc > 1 ? std::atoi(argv[1]) : 100;
  int big_count = argc > 2 ? std::atoi(argv[2]) : 20;
  std::string base = (fs::temp_directory_path() / "qb-kill-XXXXXX").string();
  fs::path dir = ::mkdtemp(base.data());
  ::chmod(dir.c_str(), 0755);
  for (const char* sub : {"jar", "doc", "big", "locked"}) fs::create_directory(dir / sub);
  auto cookies = cookie_trials(count, dir / "jar");
  std::printf("kill -9 during cookie saves: %d kills, %d corrupt files, %d temporary files left\n", count,
              cookies.corrupt, cookies.temps_left);
  std::fflush(stdout);
  print_documents("a 20 MB write-back", count, document_trials(count, dir / "doc", 20u << 20, false));
  std::fflush(stdout);
  print_documents("a 300 MB write-back", big_count, document_trials(big_count, dir / "big", 300u << 20, false));
  std::fflush(stdout);
  print_documents("a 300 MB write-back, folder not writable, file writable", big_count,
                  document_trials(big_count, dir / "locked", 300u << 20, true));
  fs::remove_all(dir);
  return 0;
}
