// A form whose file part is read from disk while it is sent, against the stand-in service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "net/http.hpp"
#include "net/multipart.hpp"
#include "runtime/runtime.hpp"
#include "service/standin.hpp"

namespace qb::net {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Not a multiple of the client's send buffer nor of the boundary search's piece.
constexpr std::size_t kFileSize = (3u << 20) + 12345;

// The fixed seed 7 gives the same bytes on each run. Keeping only the low byte of each draw lets
// any byte value appear, so a shifted or reordered piece would show.
std::string random_bytes(std::size_t n) {
  std::mt19937_64 rng(7);
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

class StreamedBody : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start().has_value());
    service.set_check_xsrf(false);
    service.on(standin::Origin::Site, "POST", "/form", [](const standin::Recorded&) {
      return standin::Canned::json(200, "{}");
    });
    // mkdtemp rewrites the XXXXXX in place, so tmpl must be a writable buffer; dir takes the
    // result.
    std::string tmpl = (fs::temp_directory_path() / "qb-streamed-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    file = dir / "big.pdf";
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // test opens it.
    std::ofstream(file, std::ios::binary) << bytes;
    auto built = HttpClient::build({nullptr, "QuillboxDesktop/0.1.0 (test)", 5, ""});
    ASSERT_TRUE(built.has_value()) << built.error();
    client = *built;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Opens the file again for every form and moves the descriptor into it; the tests then check
  // that no descriptor on the file is left open.
  MultipartBody form() {
    auto fd = files::open_regular(file);
    EXPECT_TRUE(fd.has_value());
    auto built = streamed_file_form("file", "big.pdf", "application/pdf", std::move(*fd));
    EXPECT_TRUE(built.has_value()) << built.error();
    return std::move(*built);
  }
  std::expected<Response, std::string> post(MultipartBody body, std::string path = "/form") {
    Request r;
    r.method = "POST";
    r.url = service.site_url() + path;
    attach(r, std::move(body));
    return rt::block_on(client->send(std::move(r)));
  }
  // Whether this process still holds a descriptor on the file.
  bool file_held_open() const {
    // Each /proc/self/fd entry links to its descriptor's target. On error, read_symlink leaves ec
    // set and returns an empty path, which never equals file.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(entry.path(), ec) == file) return true;
    }
    return false;
  }
  // The expected bytes on the wire: head, file bytes, tail, using the form's own boundary and the
  // names that form() passes.
  static std::string whole_form(const MultipartBody& form, const std::string& bytes) {
    return "--" + form.boundary +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.pdf\"\r\n"
           "Content-Type: application/pdf\r\n\r\n" +
           bytes + "\r\n--" + form.boundary + "--\r\n";
  }

  standin::StandIn service;
  std::shared_ptr<HttpClient> client;
  std::string bytes = random_bytes(kFileSize);
  fs::path dir, file;
};

TEST_F(StreamedBody, the_service_receives_the_files_exact_bytes_and_the_file_is_closed_after) {
  MultipartBody body = form();
  ASSERT_EQ(body.chunks.size(), 3u);
  EXPECT_EQ(body.chunks[1].data(), nullptr);  // left in the file, not read into memory
  const std::string want = whole_form(body, bytes);
  // content_length is known before a single byte is read: the head size + 3158073 (3·1048576 +
  // 12345) + the tail size.
  EXPECT_EQ(body.content_length, want.size());

  auto answer = post(std::move(body));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  auto got = service.requests("POST", "/form");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Content-Length"), std::to_string(want.size()));
  // EXPECT_TRUE on == prints only the size on a mismatch, not two strings of several megabytes.
  EXPECT_TRUE(got[0].body == want) << "the body differs from the form (" << got[0].body.size() << " bytes)";
  EXPECT_FALSE(file_held_open());
}

TEST_F(StreamedBody, a_file_that_shrinks_after_its_size_was_taken_fails_the_request) {
  // Cut inside the first piece the client reads, and deep inside the file.
  for (std::size_t keep : {std::size_t{0}, kFileSize - 1}) {
    // The previous round truncated the file, so it is written back to full size before form()
    // takes its size.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    MultipartBody body = form();
    // The cut comes after form(), so content_length still counts the old size.
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(keep)), 0);
    auto answer = post(std::move(body));
    ASSERT_FALSE(answer.has_value()) << "kept " << keep;
    EXPECT_THAT(answer.error(), StartsWith("error sending request for url (" + service.site_url() + "/form): "));
    EXPECT_THAT(answer.error(), HasSubstr("the file changed while it was sent"));
    // A zero count means the service never took the request with a body shorter than its
    // Content-Length.
    EXPECT_EQ(service.count("POST", "/form"), 0u) << "a short body reached the service";
    EXPECT_FALSE(file_held_open());
  }
}

TEST_F(StreamedBody, a_redirect_that_keeps_the_body_sends_the_file_whole_again) {
  // 307 and 308 keep the method and body, so the second request must read the file again from its
  // start.
  for (int status : {307, 308}) {
    // Cleared each round, because the checks below expect exactly two recorded requests.
    service.clear();
    standin::Canned landed = standin::Canned::json(200, "{}");
    landed.redirects = 1;
    landed.redirect_status = status;
    service.respond("POST", "/bounce", landed);
    MultipartBody body = form();
    const std::string want = whole_form(body, bytes);
    auto answer = post(std::move(body), "/bounce");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 200) << status;
    auto got = service.requests();
    ASSERT_EQ(got.size(), 2u) << status;
    // The second request went to the redirect's target, not back to /bounce.
    EXPECT_NE(got[1].path, "/bounce");
    for (const auto& r : got) {
      EXPECT_EQ(r.method, "POST") << status;
      EXPECT_TRUE(r.body == want) << status << " " << r.path << ": " << r.body.size() << " bytes";
    }
    EXPECT_FALSE(file_held_open());
  }
}

}  // namespace
}  // namespace qb::net
