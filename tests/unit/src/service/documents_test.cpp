// upload_pdf and download_document against the stand-in service.
#include <sys/stat.h>

#include <cstring>

#include "fixture.hpp"

namespace qb::service_test {
namespace {

// Fixture for the upload and download tests: it writes a file into the test's private folder,
// uploads it through the session, and pulls the multipart boundary out of a recorded request.
class Documents : public SessionTest {
 public:
  // Writes the bytes under dir and returns the full path as a string, the form upload_pdf takes.
  std::string pdf_path(const std::string& name, const std::string& bytes) {
    write_file(dir / name, bytes);
    return (dir / name).string();
  }
  std::expected<std::string, std::string> upload(const std::string& path) {
    // run blocks until the task ends, so the upload's request is already recorded when this
    // returns.
    return run(service::upload_pdf(session, path));
  }
  // Reads the boundary from the Content-Type header: "multipart/form-data; boundary=abc" gives
  // "abc".
  std::string boundary_of(const Recorded& r) {
    auto type = r.header("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    EXPECT_TRUE(type.starts_with(prefix)) << type;
    return type.substr(prefix.size());
  }
};

TEST_F(Documents, upload_sends_one_file_part_laid_out_exactly_and_returns_the_uuid) {
  // Priming clears the recorded requests afterwards, so only_request below finds the upload alone.
  prime();
  // Passing an explicit length keeps the embedded NUL and the 0xff byte; the 3000 'x' follow them.
  std::string bytes = std::string("%PDF-1.7\r\n\0\xff binary", 20) + std::string(3000, 'x');
  std::string path = pdf_path("report.pdf", bytes);
  auto uuid = upload(path);
  ASSERT_TRUE(uuid) << uuid.error();

  auto r = only_request("POST", "/en/document/upload");
  std::string b = boundary_of(r);
  // The body must be exactly one part: the opening delimiter, the two part headers, a blank line,
  // the raw bytes, then CRLF and the closing delimiter ending in "--".
  EXPECT_EQ(r.body, "--" + b + "\r\n" +
                        "Content-Disposition: form-data; name=\"file\"; filename=\"report.pdf\"\r\n"
                        "Content-Type: application/pdf\r\n\r\n" +
                        bytes + "\r\n--" + b + "--\r\n");
  // A Content-Length equal to the body size and no Transfer-Encoding show that the body went with
  // its length known up front, not chunked.
  EXPECT_EQ(r.header("Content-Length"), std::optional<std::string>(std::to_string(r.body.size())));
  EXPECT_EQ(r.header("Transfer-Encoding"), std::nullopt);
  // The boundary must not occur inside the file's bytes, or a parser would end the part early.
  EXPECT_EQ(bytes.find(b), std::string::npos);
  // The service stored what it received: its download gives the same bytes back.
  EXPECT_EQ(run(service::download_document(session, *uuid)).value_or(""), bytes);
  // Exactly one info line is logged under auth, naming the path and the uuid returned.
  EXPECT_EQ(logs.texts(targets::auth, spdlog::level::info),
            std::vector<std::string>{"[upload] " + path + " \u2192 uuid " + *uuid});
}

// A file this big is read in slices by several threads: each slice must land at its own
// place, and a size that does not split evenly must lose no byte at the end.
TEST_F(Documents, a_large_file_is_sent_whole_and_in_order) {
  prime();
  // 17 MiB + 3 bytes: 3 bytes are left over after the last whole 8-byte word, and "EOF" is written
  // there, so a lost tail shows.
  std::string bytes(17 * 1024 * 1024 + 3, '\0');
  // Each 8-byte word holds its own offset, so the word at offset 16 holds 16; a slice written at
  // the wrong place changes the bytes compared below.
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) std::memcpy(bytes.data() + i, &i, 8);
  bytes.replace(bytes.size() - 3, 3, "EOF");
  std::string path = pdf_path("large.pdf", bytes);
  auto uuid = upload(path);
  ASSERT_TRUE(uuid) << uuid.error();

  auto r = only_request("POST", "/en/document/upload");
  std::string b = boundary_of(r);
  std::string head = "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"large.pdf\"\r\n"
                     "Content-Type: application/pdf\r\n\r\n";
  std::string tail = "\r\n--" + b + "--\r\n";
  // The sizes are asserted first, so the compare at a fixed offset cannot run past the body.
  ASSERT_EQ(r.body.size(), head.size() + bytes.size() + tail.size());
  EXPECT_TRUE(r.body.starts_with(head));
  EXPECT_TRUE(r.body.ends_with(tail));
  // compare is used so that a mismatch prints a short message instead of 17 MiB of bytes.
  EXPECT_TRUE(r.body.compare(head.size(), bytes.size(), bytes) == 0) << "the file's bytes differ";
}

TEST_F(Documents, each_upload_draws_its_own_boundary) {
  prime();
  std::string path = pdf_path("a.pdf", "%PDF");
  upload(path);
  upload(path);
  auto r = service().requests("POST", "/en/document/upload");
  ASSERT_EQ(r.size(), 2u);
  // Two uploads of the same file must carry different boundaries.
  EXPECT_NE(boundary_of(r[0]), boundary_of(r[1]));
}

TEST_F(Documents, an_empty_file_is_a_part_with_no_content_and_a_quote_in_the_name_is_escaped) {
  prime();
  // The name holds double quotes and a backslash; the expected filename puts a backslash before
  // each one: empty \"q\" \\x.pdf.
  upload(pdf_path("empty \"q\" \\x.pdf", ""));
  auto r = only_request("POST", "/en/document/upload");
  std::string b = boundary_of(r);
  // With no content, the blank line after the part headers is followed at once by CRLF and the
  // closing delimiter.
  EXPECT_EQ(r.body, "--" + b +
                        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"empty \\\"q\\\" \\\\x.pdf\"\r\n"
                        "Content-Type: application/pdf\r\n\r\n\r\n--" + b + "--\r\n");
}

TEST_F(Documents, a_missing_file_fails_with_the_system_text_and_sends_nothing) {
  // Without prime nothing has been recorded yet, so the empty check at the end covers every
  // request.
  auto result = upload((dir / "gone.pdf").string());
  // The text is the system message with its errno in "(os error N)" form: 2 for a missing file, 21
  // for a directory.
  EXPECT_EQ(error_of(result), "No such file or directory (os error 2)");
  auto folder = upload(dir.string());
  EXPECT_EQ(error_of(folder), "Is a directory (os error 21)");
  EXPECT_TRUE(service().requests().empty());  // not even the priming request
}

// A FIFO with no writer would hold a thread of the blocking pool for good.
TEST_F(Documents, fifos_and_devices_named_pdf_are_refused_at_once_and_a_real_pdf_still_uploads) {
  // Opening this FIFO for reading would block, since nothing writes to it.
  ASSERT_EQ(::mkfifo((dir / "x.pdf").c_str(), 0600), 0);
  // A symlink to /dev/zero puts a character device behind a .pdf name.
  std::filesystem::create_symlink("/dev/zero", dir / "zero.pdf");
  // Four refusals in a row must each return at once; if each one held a pool thread, the later
  // calls would stall.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(error_of(upload((dir / "x.pdf").string())), "Not a regular file");
  EXPECT_EQ(error_of(upload((dir / "zero.pdf").string())), "Not a regular file");
  write_file(dir / "real.pdf", "%PDF real");
  // A regular file still uploads after the refusals.
  EXPECT_TRUE(upload((dir / "real.pdf").string()).has_value());
}

// Each canned answer replaces the last one for the upload route, so the cases run in turn against
// the same path.
TEST_F(Documents, upload_answers_are_judged_by_status_and_body) {
  struct Case {
    const char* name;
    Canned answer;
    std::expected<std::string, std::string> expected;
  };
  auto text = [](const char* s) { return std::expected<std::string, std::string>(std::unexpected(std::string(s))); };
  auto ok = [](const char* s) { return std::expected<std::string, std::string>(s); };
  // 2xx answers with a string uuid succeed, even an empty uuid or one given as the first array
  // element; a 413 gives only the status; malformed JSON, a duplicate key, a non-string uuid or
  // trailing text fail decoding; a null or absent uuid is reported as missing.
  const Case cases[] = {
      {"201 with a uuid", Canned::json(201, R"({"uuid":"u-201"})"), ok("u-201")},
      {"other keys ignored", Canned::json(200, R"({"id":7,"uuid":"u1","meta":{"a":[1]}})"), ok("u1")},
      {"empty uuid", Canned::json(200, R"({"uuid":""})"), ok("")},
      {"positional", Canned::json(200, R"(["u-array"])"), ok("u-array")},
      {"413", Canned::json(413, R"({"message":"too large"})"), text("Upload failed: HTTP 413")},
      {"HTML", Canned::html(200, "<html>ok</html>"), text("error decoding response body")},
      {"empty body", Canned::json(200, ""), text("error decoding response body")},
      {"uuid twice", Canned::json(200, R"({"uuid":"a","uuid":"b"})"), text("error decoding response body")},
      {"uuid a number", Canned::json(200, R"({"uuid":5})"), text("error decoding response body")},
      {"trailing text", Canned::json(200, R"({"uuid":"a"} x)"), text("error decoding response body")},
      {"null", Canned::json(200, "null"), text("error decoding response body")},
      {"uuid null", Canned::json(200, R"({"uuid":null})"), text("Upload response missing uuid.")},
      {"empty object", Canned::json(200, "{}"), text("Upload response missing uuid.")},
  };
  prime();
  std::string path = pdf_path("a.pdf", "%PDF");
  for (const auto& c : cases) {
    service().respond("POST", "/en/document/upload", c.answer);
    EXPECT_EQ(upload(path), c.expected) << c.name;
  }
  // Only the 413 case logs at warn under auth; decoding failures and a missing uuid add nothing
  // there.
  EXPECT_EQ(logs.texts(targets::auth, spdlog::level::warn),
            std::vector<std::string>{"[upload] " + config::BASE_URL() + " rejected " + path + ": HTTP 413"});
}

TEST_F(Documents, failed_exchanges_and_unreadable_bodies_keep_the_clients_text) {
  prime();
  std::string path = pdf_path("a.pdf", "%PDF");
  Canned drop;
  drop.drop = true;
  service().respond("POST", "/en/document/upload", drop);
  auto dropped = upload(path);
  EXPECT_TRUE(error_of(dropped).starts_with("Network error: error sending request for url (")) << error_of(dropped);

  Canned cut = Canned::json(200, R"({"uuid":"0123456789abcdef0123456789"})");
  // cut_body ends the body early; the failure keeps the client's body error text.
  cut.cut_body = true;
  service().respond("POST", "/en/document/upload", cut);
  auto cut_short = upload(path);
  EXPECT_TRUE(error_of(cut_short).starts_with("request or response body error")) << error_of(cut_short);
}

TEST_F(Documents, download_returns_the_bytes_of_any_success_and_refuses_other_statuses) {
  Canned pdf;
  pdf.content_type = "application/pdf";
  // The explicit length of 6 keeps the NUL and 0x01 bytes.
  pdf.body = std::string("%PDF\0\x01", 6);
  service().respond("GET", "/api/document/d1/download", pdf);
  EXPECT_EQ(run(service::download_document(session, "d1")).value_or(""), pdf.body);

  service().respond("GET", "/api/document/empty/download", Canned::empty(200));
  // A 200 with an empty body is a success holding no bytes, not a decoding error.
  EXPECT_EQ(run(service::download_document(session, "empty")), (std::expected<std::string, std::string>("")));

  service().respond("GET", "/api/document/gone/download", Canned::json(404, R"({"message":"Not found."})"));
  // Only the status appears in the failure; the 404's message field is not used.
  EXPECT_EQ(error_of(run(service::download_document(session, "gone"))), "Download failed: HTTP 404");

  Canned cut = pdf;
  cut.body = std::string(4000, 'p');
  cut.cut_body = true;
  service().respond("GET", "/api/document/cut/download", cut);
  auto cut_short = run(service::download_document(session, "cut"));
  EXPECT_TRUE(error_of(cut_short).starts_with("request or response body error")) << error_of(cut_short);
  // Nothing is logged, even for the 404 and the cut body.
  EXPECT_TRUE(logs.lines().empty());  // the callers log, not the download
}

TEST_F(Documents, a_json_answer_over_16_mib_is_refused_but_a_document_of_any_size_is_read) {
  prime();
  const std::size_t limit = 16 * 1024 * 1024;
  // The body is the limit plus 22 bytes of wrapper, so it is past the JSON bound.
  std::string json = R"({"uuid":"u1","pad":")" + std::string(limit, 'p') + R"("})";
  service().respond("POST", "/en/document/upload", Canned::json(200, json));
  // The failure names the upload URL and the bound: 16777216 = 16 * 1024 * 1024.
  EXPECT_EQ(error_of(upload(pdf_path("big.pdf", "%PDF"))), "request or response body error for url (" +
                                                               config::BASE_URL() +
                                                               "/en/document/upload): body longer than 16777216 bytes");
  Canned pdf;
  pdf.content_type = "application/pdf";
  // One byte past the JSON bound, yet download reads all of it.
  pdf.body = std::string(limit + 1, 'p');
  service().respond("GET", "/api/document/big/download", pdf);
  auto bytes = run(service::download_document(session, "big"));
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(bytes->size(), limit + 1);
}

}  // namespace
}  // namespace qb::service_test
