#pragma once
// What the opening and saving tests share: the process's stand-in service, a fresh
// application on the recording shell per test, a private folder with a Downloads folder in
// it, and the command log.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "app.hpp"
#include "fake_shell.hpp"
#include "log_capture.hpp"
#include "runtime/runtime.hpp"
#include "service/standin.hpp"

namespace qb::doc_io_test {

namespace fs = std::filesystem;
using Json = shell::Json;
using Answer = std::expected<Json, std::string>;

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& bytes);
mode_t file_mode(const fs::path& p);
// The names in a folder.
std::set<std::string> listing(const fs::path& folder);
// The rejection text, or "" for a value.
std::string error_of(const Answer& a);

// While it lives the whole process acts as an unprivileged user, so that permission bits
// hold also for a test run as root. Folders it should reach must be open to others.
class AsUnprivileged {
 public:
  AsUnprivileged();
  ~AsUnprivileged();
  static constexpr uid_t kUid = 65534;

 private:
  bool switched_ = false;
};

class DocumentIo : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  standin::StandIn& service() { return standin::process_standin(); }
  void sign_in() { set_signed_in(*app.state, true); }
  // The document's download answers exactly these bytes.
  void serve_document(const std::string& uuid, const std::string& bytes);
  // A PDF in the private folder, registered for `uuid` as if it had been opened from there.
  fs::path local_document(const std::string& uuid, const std::string& name, const std::string& bytes);

  Answer run(rt::Task<Answer> task) { return rt::block_on(std::move(task)); }

  std::shared_ptr<testing::FakeShell> shell;
  App app;
  fs::path dir;        // private, removed afterwards
  fs::path downloads;  // dir / "Downloads", not created; the shell's download folder
  std::unique_ptr<testing::LogCapture> logs;
};

}  // namespace qb::doc_io_test
