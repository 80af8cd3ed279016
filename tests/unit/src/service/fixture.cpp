#include "fixture.hpp"

#include <cstdlib>

namespace qb::service_test {
namespace {

// The origins are read once per process: the stand-in must be up, and the variables set,
// before any test reads them.
const bool service_started = [] {
  standin::process_standin();
  return true;
}();

// The loggers LogCapture attaches its sink to; lines under any other target are not captured.
const char* const kCapturedTargets[] = {targets::lib, targets::auth, targets::commands, targets::cookie_bridge};

// Compares ASCII case-insensitively, with lengths checked first; the cast to unsigned char keeps
// tolower defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy taken under the sink's own mutex, so a test can read while other threads are
  // still logging.
  std::vector<LogLine> copy() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  // base_sink holds mutex_ while calling this, so the push_back needs no lock of its own.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                      std::string(msg.payload.begin(), msg.payload.end())});
  }
  // Nothing is buffered, so there is nothing to flush.
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

// Saves each logger's current level so the destructor can restore it, then sets info so info lines
// reach the sink; lines below info are still dropped.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  for (const char* target : kCapturedTargets) {
    auto logger = log::get(target);
    loggers_.emplace_back(logger, logger->level());
    logger->sinks().push_back(sink_);
    logger->set_level(spdlog::level::info);
  }
}

// Removes only this sink and puts back the saved level, so the next test starts with the loggers
// as they were.
LogCapture::~LogCapture() {
  for (auto& [logger, level] : loggers_) {
    auto& sinks = logger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger->set_level(level);
  }
}

std::vector<LogLine> LogCapture::lines() const { return sink_->copy(); }

// Filters a fresh copy on both target and level; the texts keep the order in which they were
// logged.
std::vector<std::string> LogCapture::texts(const std::string& target, spdlog::level::level_enum level) const {
  std::vector<std::string> out;
  for (const auto& line : sink_->copy())
    if (line.target == target && line.level == level) out.push_back(line.text);
  return out;
}

// Binary mode keeps the bytes unchanged; a file that cannot be opened gives "".
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Keeps permission bits plus setuid, setgid and sticky, so a 0600 file gives 0600; if stat fails,
// st stays zeroed and the result is 0.
mode_t file_mode(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::vector<std::string> own_header_names(const Recorded& r) {
  std::vector<std::string> names;
  for (const auto& h : r.headers) {
    // Content-Length counts as the client's only for an empty body; with a body present it is
    // listed as the request's own.
    bool client_own = iequals(h.name, "Host") || iequals(h.name, "User-Agent") || iequals(h.name, "Cookie") ||
                      (iequals(h.name, "Content-Length") && r.body.empty());
    if (!client_own) names.push_back(h.name);
  }
  return names;
}

void SessionTest::fresh() {
  ASSERT_TRUE(service_started);
  // A non-empty dir means fresh already ran in this test, as in the loops over cases; that folder
  // is removed before a new one is made.
  if (!dir.empty()) TearDown();
  if (!service().running()) { ASSERT_TRUE(service().start().has_value()); }
  service().reset();
  shell = std::make_shared<testing::FakeShell>();
  session = make_session();
  auto state = std::make_shared<AppState>();
  state->session = session;
  state->folder_store = std::make_shared<FolderStore>();
  app = App{shell, state, {"quillbox-desktop"}};
  // mkdtemp replaces the XXXXXX in place, which is why the writable buffer from tmpl.data() is
  // passed.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qb-auth-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  dir = tmpl;
  jar_file = dir / "cookies.json";
  // Points the session's cookie jar at the private folder, so saving cookies never touches
  // anything outside it.
  session->jar_path.with([&](auto& p) { p = jar_file; });
}

void SessionTest::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  dir.clear();
}

void SessionTest::prime() {
  run(service::prime_session(*session));
  // prime is pointless without the cross-site token, so the test stops here when it is missing.
  ASSERT_TRUE(service::xsrf_token(*session).has_value());
  // Forgets the priming requests, so only_request and requests() see only what the test itself
  // sent.
  service().clear();
}

void SessionTest::set_site_cookie(const std::string& set_cookie) {
  session->cookie_jar->store_set_cookies({set_cookie}, config::site_home_url());
}

void SessionTest::plant_signed_in_session() {
  set_site_cookie(std::string(standin::kSessionCookie) + "=" + service().signed_in_session() + "; Path=/; Max-Age=3600");
}

std::optional<std::string> SessionTest::jar_cookie(const std::string& name) {
  return session->cookie_jar->with([&](net::CookieStore& store) -> std::optional<std::string> {
    for (const auto& c : store.all())
      if (c.raw.name == name) return c.raw.value;
    return std::nullopt;
  });
}

Recorded SessionTest::only_request(const std::string& method, const std::string& path) {
  auto found = service().requests(method, path);
  EXPECT_EQ(found.size(), 1u) << method << " " << path;
  // Returns an empty Recorded when nothing matched, so the caller can go on after the failed
  // expectation.
  return found.empty() ? Recorded{} : found.front();
}

}  // namespace qb::service_test
