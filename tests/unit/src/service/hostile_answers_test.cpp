// Answers that would cost the process without end: an endless or oversized document, and a
// sign-in answer nested millions deep. Each must fail as an answer does, within a memory bound.
#include <fstream>
#include <functional>
#include <thread>

#include "documents/saving.hpp"
#include "fixture.hpp"

namespace qb::service_test {
namespace {

namespace fs = std::filesystem;
using Json = qb::shell::Json;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kGiB = 1024 * kMiB;
const std::string kUuid = "6d0f3b2a-8c4e-4f1a-9b7d-2e5c8a1f0d3b";
const std::string kTooLarge = "Download failed: the document is larger than 2 GiB.";

// The process's peak resident memory (VmHWM) in bytes; 0 when it cannot be read.
std::size_t peak_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Starts the peak over from the memory in use now, so what an earlier test took does not count.
bool restart_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5" << std::flush;
  return clear.good() && peak_memory() > 0;
}

std::string download_path() { return "/api/document/" + kUuid + "/download"; }

class HostileAnswers : public SessionTest {
 public:
  // The test's folder of documents, which holds nothing else.
  fs::path docs() {
    fs::path path = dir / "docs";
    fs::create_directories(path);
    return path;
  }
  // A local file registered for kUuid, as if the document had been opened from it.
  fs::path local_document(const std::string& bytes) {
    fs::path path = docs() / "report.pdf";
    write_file(path, bytes);
    register_local_path(*app.state, kUuid, path, files::named_file(path).value());
    return path;
  }
  std::vector<fs::path> docs_entries() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(docs())) out.push_back(entry.path());
    return out;
  }
};

TEST_F(HostileAnswers, an_endless_write_back_stops_at_2_gib_and_writes_nothing) {
  fs::path local = local_document("%PDF-1.4 the copy on disk");
  service().respond("GET", download_path(), Canned::endless());

  auto answer = run(documents::mirror_save_to_disk(app, kUuid));
  EXPECT_EQ(error_of(answer), kTooLarge);
  EXPECT_EQ(read_file(local), "%PDF-1.4 the copy on disk");
  EXPECT_EQ(docs_entries(), std::vector<fs::path>{local});  // no temporary file beside it
  EXPECT_TRUE(shell->window->scripts.empty());               // no saved notice
}

TEST_F(HostileAnswers, a_document_announced_at_3_gib_fails_at_its_head) {
  struct Case {
    const char* command;
    std::function<rt::Task<documents::Answer>(App)> save;
  };
  const Case cases[] = {
      {"write-back", [](App app) { return documents::mirror_save_to_disk(std::move(app), kUuid); }},
      {"save as", [](App app) { return documents::save_as_for_uuid(std::move(app), kUuid); }},
  };
  for (const auto& c : cases) {
    fresh();
    set_signed_in(*app.state, true);
    fs::path local = local_document("%PDF-1.4 the copy on disk");
    shell->dialog_answer = std::optional<std::string>(local.string());
    Canned big = Canned::endless();
    big.announced_length = 3 * kGiB;
    service().respond("GET", download_path(), big);

    ASSERT_TRUE(restart_peak_memory());
    std::size_t before = peak_memory();
    auto answer = run(c.save(app));
    // Reading the body up to the bound would take 2 GiB.
    EXPECT_LT(peak_memory() - before, 64 * kMiB) << c.command;
    EXPECT_EQ(error_of(answer), kTooLarge) << c.command;
    EXPECT_EQ(read_file(local), "%PDF-1.4 the copy on disk") << c.command;
    EXPECT_EQ(docs_entries(), std::vector<fs::path>{local}) << c.command;
  }
}

// The client asks for no coding: a compressed document is refused, never written as it came.
TEST_F(HostileAnswers, a_gzip_encoded_write_back_is_refused_and_the_file_kept) {
  Canned gzipped = Canned::json(200, "%PDF-1.4 the service's copy");
  gzipped.content_type = "application/pdf";
  gzipped.gzip = true;
  struct Case {
    const char* name;
    Canned answer;
  };
  const Case cases[] = {{"a gzip-encoded document", gzipped}, {"a gzip bomb", Canned::gzip_bomb()}};
  for (const auto& c : cases) {
    fresh();
    fs::path local = local_document("%PDF-1.4 the copy on disk");
    service().respond("GET", download_path(), c.answer);

    ASSERT_TRUE(restart_peak_memory());
    std::size_t before = peak_memory();
    auto answer = run(documents::mirror_save_to_disk(app, kUuid));
    EXPECT_LT(peak_memory() - before, 64 * kMiB) << c.name;
    EXPECT_EQ(error_of(answer), "request or response body error for url (" + config::BASE_URL() + download_path() +
                                    "): the body is encoded as \"gzip\", which was not asked for")
        << c.name;
    EXPECT_EQ(read_file(local), "%PDF-1.4 the copy on disk") << c.name;
    EXPECT_EQ(docs_entries(), std::vector<fs::path>{local}) << c.name;
    EXPECT_TRUE(shell->window->scripts.empty()) << c.name;  // no saved notice
  }
}

TEST_F(HostileAnswers, an_endless_answer_ends_when_the_service_stops) {
  service().respond("GET", download_path(), Canned::endless());
  std::thread stopper([this] {
    service().wait_for_requests(1);
    service().stop();
  });
  auto answer = run(service::download_document(session, kUuid));
  stopper.join();
  // A body error like any cut-off body, not the bound's text.
  EXPECT_EQ(error_of(answer), "request or response body error for url (" + config::BASE_URL() + download_path() + ")");
  ASSERT_TRUE(service().start().has_value());
}

TEST_F(HostileAnswers, a_16_mb_deeply_nested_sign_in_answer_is_read_within_a_memory_bound) {
  const std::string deep = std::string(8'000'000, '[') + std::string(8'000'000, ']');
  ASSERT_LE(deep.size(), service::kMaxJsonBody);
  auto refusal = [](const char* message) { return Json{{"ok", false}, {"message", message}, {"isSubscribed", false}}; };
  using SignIn = rt::Task<std::expected<Json, std::string>> (*)(App);
  const SignIn login = [](App app) { return session::login(std::move(app), "u@example.com", "pw"); };
  const SignIn verify = [](App app) { return session::verify_magic_code(std::move(app), "u@example.com", "123456"); };
  struct Case {
    const char* path;
    SignIn sign_in;
    int status;
    Json result;
  };
  const Case cases[] = {
      {"/login", login, 422, refusal("Invalid credentials.")},
      {"/login/verify-code", verify, 422, refusal("That code is invalid or has expired.")},
      // An acceptance whose body cannot be read signs in without a subscription.
      {"/login", login, 200, Json{{"ok", true}, {"message", nullptr}, {"isSubscribed", false}}},
  };
  ASSERT_TRUE(restart_peak_memory());
  std::size_t before = peak_memory();
  for (const auto& c : cases) {
    fresh();
    service().respond("POST", c.path, Canned::json(c.status, deep));
    auto result = run(c.sign_in(app));
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(*result, c.result) << c.path << " " << c.status;
  }
  EXPECT_LT(peak_memory() - before, 200 * kMiB);
}

}  // namespace
}  // namespace qb::service_test
