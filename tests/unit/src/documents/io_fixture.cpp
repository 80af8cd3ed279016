#include "io_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "config.hpp"
#include "test_session.hpp"
#include "base/log.hpp"
#include "net/cookie_jar.hpp"
#include "net/http.hpp"

namespace qb::doc_io_test {
namespace {

// The origins are read once per process: the stand-in must be up, and the variables set,
// before any test reads them.
const bool service_started = [] {
  // Called during static initialisation, so the service exists, and its origins are set, before
  // any test reads them.
  standin::process_standin();
  return true;
}();

}  // namespace

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  // Copies the whole file through its buffer; binary mode keeps the bytes exact.
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  // trunc replaces any earlier contents rather than appending.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

mode_t file_mode(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  // The mask keeps the permission bits plus setuid, setgid and sticky, and drops the file-type
  // bits.
  return st.st_mode & 07777;
}

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  // Only final names are kept, in sorted order; the iterator never yields "." or "..".
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Empty for a value, so tests can compare error text without first checking which side they got.
std::string error_of(const Answer& a) { return a ? std::string() : a.error(); }

AsUnprivileged::AsUnprivileged() {
  // glibc applies seteuid to every thread, the blocking pool's included.
  if (::geteuid() == 0) switched_ = ::seteuid(kUid) == 0;
  // Checked whether or not a switch was made: the process must end up unprivileged either way.
  EXPECT_NE(::geteuid(), 0u);
}

AsUnprivileged::~AsUnprivileged() {
  // Only restores root if the constructor switched away from it.
  if (switched_) { EXPECT_EQ(::seteuid(0), 0); }
}

void DocumentIo::SetUp() {
  // Fails early if the static start-up did not run.
  ASSERT_TRUE(service_started);
  // The service is started at most once and then reset before every test, so recorded requests and
  // answers do not carry over.
  if (!service().running()) { ASSERT_TRUE(service().start().has_value()); }
  service().reset();
  shell = std::make_shared<testing::FakeShell>();
  auto state = std::make_shared<AppState>();
  state->session = qb::testing::make_session();
  state->folder_store = std::make_shared<FolderStore>();
  app = App{shell, state, {"quillbox-desktop"}};
  // mkdtemp replaces the XXXXXX in place, which is why it is given the string's writable buffer.
  std::string tmpl = (fs::temp_directory_path() / "qb-doc-io-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  dir = tmpl;
  ::chmod(dir.c_str(), 0755);  // reachable by AsUnprivileged
  downloads = dir / "Downloads";
  shell->downloads = downloads.string();
  // Captures the commands log from info level up.
  logs = std::make_unique<testing::LogCapture>(targets::commands, spdlog::level::info);
}

void DocumentIo::TearDown() {
  logs.reset();
  std::error_code ec;
  // Owner permissions are restored first so that a test which removed them cannot block cleanup.
  // The error_code overloads keep teardown from throwing.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir, ec);
}

void DocumentIo::serve_document(const std::string& uuid, const std::string& bytes) {
  standin::Canned answer;
  answer.content_type = "application/pdf";
  answer.body = bytes;
  // From now on, a download request for this uuid answers these bytes as a PDF.
  service().respond("GET", "/api/document/" + uuid + "/download", answer);
}

fs::path DocumentIo::local_document(const std::string& uuid, const std::string& name, const std::string& bytes) {
  fs::path path = dir / name;
  write_file(path, bytes);
  // value() throws if the file cannot be described, so the test stops here rather than registering
  // nothing.
  register_local_path(*app.state, uuid, path, files::named_file(path).value());
  return path;
}

}  // namespace qb::doc_io_test
