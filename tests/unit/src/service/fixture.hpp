#pragma once
// What the session tests share: the process's stand-in service (the origins point at it), a
// fresh session and application per test, a private folder, and the log lines of the test.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app.hpp"
#include "service/service.hpp"
#include "session/session.hpp"
#include "config.hpp"
#include "test_session.hpp"
#include "fake_shell.hpp"
#include "base/log.hpp"
#include "net/cookie_jar.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"
#include "service/standin.hpp"
#include "state.hpp"

namespace qb::service_test {

using standin::Canned;
using standin::Origin;
using standin::Recorded;

struct LogLine {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
};

// Keeps the lines of the given targets while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> lines() const;
  // The texts logged at `level` under `target`, in order.
  std::vector<std::string> texts(const std::string& target, spdlog::level::level_enum level) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::vector<std::pair<std::shared_ptr<spdlog::logger>, spdlog::level::level_enum>> loggers_;
};

using qb::testing::make_session;

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);
mode_t file_mode(const std::filesystem::path& p);

// The headers an application request set itself: those the client adds (Host, User-Agent,
// Cookie, the Content-Length of an empty body) left out.
std::vector<std::string> own_header_names(const Recorded& r);

// The rejection text, or "" for a value.
template <class T>
std::string error_of(const std::expected<T, std::string>& e) {
  return e ? std::string() : e.error();
}

class SessionTest : public ::testing::Test {
 public:
  void SetUp() override { fresh(); }
  void TearDown() override;
  // A clean service, a new session and application, a new folder.
  void fresh();

  standin::StandIn& service() { return standin::process_standin(); }
  // Loads the site's home page so the jar holds the cross-site token, then forgets the
  // requests that made.
  void prime();
  // Puts a cookie into the jar as if the site had set it.
  void set_site_cookie(const std::string& set_cookie);
  // Plants a session cookie that the service takes as signed in.
  void plant_signed_in_session();
  std::optional<std::string> jar_cookie(const std::string& name);
  // The one recorded request of this method and path; fails the test when there is not one.
  Recorded only_request(const std::string& method, const std::string& path);

  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on(std::move(task));
  }
  void run(rt::Task<void> task) { rt::block_on(std::move(task)); }

  std::shared_ptr<testing::FakeShell> shell;
  App app;
  std::shared_ptr<AuthSession> session;
  std::filesystem::path dir;       // a private temporary folder
  std::filesystem::path jar_file;  // dir / "cookies.json", set as jar_path
  LogCapture logs;
};

}  // namespace qb::service_test
