// Kills a process with SIGKILL in the middle of saving, again and again, and counts the files
// that come out corrupt: the saved session (cookies.json) and a 20 MB document written back
// over its local file. Aim: 0 corrupt. Leftover temporary files are counted too: the start-up
// step removes those of the state files, and the next write-back of a document, made by a
// new process as after a restart, removes those beside it (aim: 0 left).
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

constexpr std::size_t kDocumentSize = 20u << 20;

std::string document_bytes(char fill) { return "%PDF-" + std::string(kDocumentSize - 5, fill); }

// The next write-back after the kills, by a process of its own as after a restart: this
// program again, in its writer mode.
bool write_back_in_new_process(const fs::path& file) {
  pid_t child = ::fork();
  if (child == 0) {
    ::execl("/proc/self/exe", "kill_trials_bench", "--write-back", file.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct DocumentOutcome {
  Outcome kills;
  int temps_after_next_write = 0;
  bool next_write_ok = false;
};

DocumentOutcome document_trials(int count, const fs::path& dir) {
  auto file = dir / "report.pdf";
  const std::string a = document_bytes('a'), b = document_bytes('b');
  (void)documents::replace_document(file, a);
  bool flip = false;
  auto writer = [&] { (void)documents::replace_document(file, (flip = !flip) ? b : a); };
  auto intact = [&] {
    auto bytes = files::read_whole_file(file);
    return bytes && (*bytes == a || *bytes == b);
  };
  DocumentOutcome out;
  out.kills = trials(count, dir, writer, intact, /*sweep=*/false);
  out.next_write_ok = write_back_in_new_process(file) && files::read_whole_file(file).value_or("") == document_bytes('c');
  out.temps_after_next_write = count_temps(dir);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-back")
    return documents::replace_document(argv[2], document_bytes('c')) ? 0 : 1;
  int count = argc > 1 ? std::atoi(argv[1]) : 100;
  std::string base = (fs::temp_directory_path() / "qb-kill-XXXXXX").string();
  fs::path dir = ::mkdtemp(base.data());
  fs::create_directory(dir / "jar");
  fs::create_directory(dir / "doc");
  auto cookies = cookie_trials(count, dir / "jar");
  auto docs = document_trials(count, dir / "doc");
  std::printf("kill -9 during cookie saves:      %d kills, %d corrupt files, %d temporary files left\n", count,
              cookies.corrupt, cookies.temps_left);
  std::printf("kill -9 during a 20 MB write-back: %d kills, %d corrupt files, %d temporary files left by them\n",
              count, docs.kills.corrupt, docs.kills.temps_left);
  std::printf("the next write-back (new process): %s, %d temporary files left beside the file\n",
              docs.next_write_ok ? "written" : "FAILED", docs.temps_after_next_write);
  fs::remove_all(dir);
  return 0;
}
