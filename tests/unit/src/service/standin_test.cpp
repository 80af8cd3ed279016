// The stand-in service's own promises that other tests lean on: the control routes the
// end-to-end tests drive, the https variant, and its gzip answers.
#include <httplib.h>
#include <zlib.h>

#include <thread>

#include "fixture.hpp"

namespace qb::service_test {
namespace {

using Json = nlohmann::json;

// Sends one request and waits for it; Content-Type is set only when a body is given. A failed send
// records a test failure and returns a default Response, so the caller goes on and fails on its
// own checks.
net::Response send(net::HttpClient& client, std::string method, std::string url, std::string body = {}) {
  net::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.header("Accept", "application/json");
  if (!body.empty()) {
    r.header("Content-Type", "application/json");
    r.body.push_back(std::move(body));
  }
  auto answer = rt::block_on(client.send(std::move(r)));
  EXPECT_TRUE(answer) << (answer ? "" : answer.error());
  return answer ? *answer : net::Response{};
}

TEST(StandIn, control_routes_set_answers_and_report_requests) {
  // control_api turns on the /__standin/ routes used below.
  standin::StandIn s({.control_api = true});
  ASSERT_TRUE(s.start());
  // The last argument is left empty; the https test passes the server's certificate there.
  auto client = *net::HttpClient::build({nullptr, "probe", 5, ""});
  std::string site = s.site_url();

  // once: true makes the canned answer apply to one matching request only.
  auto set = send(*client, "POST", site + "/__standin/respond",
                  R"({"method":"GET","path":"/x","status":418,"json":{"a":1},"set_cookies":["k=v"],"once":true})");
  EXPECT_EQ(set.status, 200);
  // The query string does not stop /x from matching; it is kept apart in the record, as the
  // "query" check shows.
  auto first = send(*client, "GET", site + "/x?q=1");
  EXPECT_EQ(first.status, 418);
  EXPECT_EQ(first.body, R"({"a":1})");
  EXPECT_EQ(first.header("Set-Cookie"), std::optional<std::string>("k=v"));
  EXPECT_EQ(send(*client, "GET", site + "/x").status, 404);  // once: back to the default

  // The posted text becomes the page the editor origin serves under /en/<id>.
  send(*client, "POST", site + "/__standin/editor-page", "<p>mine</p>");
  EXPECT_EQ(send(*client, "GET", s.editor_url() + "/en/abc").body, "<p>mine</p>");

  auto listed = Json::parse(send(*client, "GET", site + "/__standin/requests").body);
  // The three are GET /x?q=1, GET /x and the editor page, in arrival order, which is why entry 2
  // comes from the editor origin.
  ASSERT_EQ(listed.size(), 3u);  // control requests are not recorded
  EXPECT_EQ(listed[0]["path"], "/x");
  EXPECT_EQ(listed[0]["query"], "q=1");
  EXPECT_EQ(listed[2]["origin"], "editor");
  // Headers are kept as [name, value] pairs in arrival order, with Host first.
  EXPECT_EQ(listed[0]["headers"][0][0], "Host");

  send(*client, "POST", site + "/__standin/reset");
  // Reset through the control route empties the same record that requests() reads in process.
  EXPECT_TRUE(s.requests().empty());
}

// The plain editor page's three buttons lean on these: a save marks the stored document, a
// copy is a new document under the given name, and a download names its document.
TEST(StandIn, the_editor_pages_save_copy_and_download_routes_keep_the_documents) {
  standin::StandIn s({.control_api = true});
  ASSERT_TRUE(s.start());
  auto client = *net::HttpClient::build({nullptr, "probe", 5, ""});
  std::string editor = s.editor_url();
  // The name holds quotes and a non-ASCII letter so that HTML escaping and both filename forms
  // below are exercised.
  auto stored = send(*client, "POST", s.site_url() + "/__standin/document", R"({"name":"Plan \"B\" é.pdf","body":"%PDF"})");
  std::string uuid = Json::parse(stored.body)["uuid"];

  auto page = send(*client, "GET", editor + "/en/" + uuid);
  // The page proposes the copy name with " copy" before the extension and the quotes HTML-escaped.
  EXPECT_NE(page.body.find("Plan &quot;B&quot; é copy.pdf"), std::string::npos);
  EXPECT_EQ(send(*client, "PUT", editor + "/en/document/" + uuid, "{}").status, 200);
  // Each save appends one marked line to the stored bytes, so two PUTs give save 1 and save 2 in
  // the download.
  EXPECT_EQ(send(*client, "PUT", editor + "/en/document/" + uuid, "{}").status, 200);
  auto saved = send(*client, "GET", editor + "/api/document/" + uuid + "/download");
  EXPECT_EQ(saved.body, "%PDF% saved in the stand-in editor (save 1)\n% saved in the stand-in editor (save 2)\n");
  // In the plain filename each byte outside the allowed set becomes an underscore: one for each
  // quote and two for the accented letter, which is two bytes in UTF-8; filename* carries the
  // exact name percent-encoded.
  EXPECT_EQ(saved.header("Content-Disposition"),
            std::optional<std::string>("attachment; filename=\"Plan _B_ __.pdf\"; filename*=UTF-8''Plan%20%22B%22%20%C3%A9.pdf"));

  auto copied = send(*client, "POST", editor + "/api/document/" + uuid + "/copy", R"({"name":"Other.pdf"})");
  ASSERT_EQ(copied.status, 200);
  std::string copy = Json::parse(copied.body)["uuid"];
  // A copy gets its own uuid, the saved bytes of its source, and the name sent in the request
  // body.
  EXPECT_NE(copy, uuid);
  auto copy_bytes = send(*client, "GET", editor + "/api/document/" + copy + "/download");
  EXPECT_EQ(copy_bytes.body, saved.body);
  EXPECT_EQ(copy_bytes.header("Content-Disposition"),
            std::optional<std::string>("attachment; filename=\"Other.pdf\"; filename*=UTF-8''Other.pdf"));

  struct Refused {
    std::string target, body;
    int status;
  };
  // A missing, empty or unreadable name gives 422; an unknown document gives 404 even with a good
  // name.
  for (const auto& c : {Refused{uuid, "{}", 422}, Refused{uuid, R"({"name":""})", 422},
                        Refused{uuid, "not json", 422}, Refused{"no-such-document", R"({"name":"x.pdf"})", 404}}) {
    EXPECT_EQ(send(*client, "POST", editor + "/api/document/" + c.target + "/copy", c.body).status, c.status) << c.body;
  }
}

TEST(StandIn, the_https_variant_is_refused_by_default_and_trusted_with_its_certificate) {
  standin::StandIn s({.tls = true});
  ASSERT_TRUE(s.start());
  // The https variant listens on the loopback address with a certificate of its own.
  ASSERT_TRUE(s.site_url().starts_with("https://127.0.0.1:"));
  net::Request r;
  r.url = s.site_url() + "/en";
  // A client without that certificate fails the handshake, so send returns an error rather than a
  // Response.
  auto refused = rt::block_on((*net::HttpClient::build({nullptr, "probe", 5, ""}))->send(r));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("error sending request")) << refused.error();

  // Passing cert_pem in the last field makes the client trust the server.
  auto trusted = rt::block_on((*net::HttpClient::build({nullptr, "probe", 5, s.cert_pem()}))->send(r));
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->status, 200);
  // Only the trusted request is counted: the refused one never got through TLS to be recorded.
  EXPECT_EQ(s.count("GET", "/en"), 1u);
}

TEST(StandIn, a_hanging_answer_ends_unanswered_when_the_service_stops) {
  standin::StandIn s;
  ASSERT_TRUE(s.start());
  // hang makes the service hold the request open without answering.
  Canned hang;
  hang.hang = true;
  s.respond("GET", "/h", hang);
  auto client = *net::HttpClient::build({nullptr, "probe", 5, ""});
  net::Request r;
  r.url = s.site_url() + "/h";
  std::expected<net::Response, std::string> outcome;
  // The send blocks, so it runs on its own thread while the main thread stops the service.
  std::thread waiter([&] { outcome = rt::block_on(client->send(r)); });
  // Stopping only after the request is recorded makes sure the client is waiting for an answer,
  // not failing to connect.
  ASSERT_TRUE(s.wait_for_requests(1));
  s.stop();
  waiter.join();
  // An answer cut off by the stop comes back as a send error with the same opening text as a
  // refused connection.
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("error sending request")) << outcome.error();
}

// What a gzip stream decodes to, as far as `encoded` goes (a cut-off stream decodes in part).
std::string gunzip(std::string_view encoded) {
  z_stream z{};
  // 15 + 16 asks zlib for the largest window and a gzip wrapper; if setup fails the result is an
  // empty string.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
  z.avail_in = static_cast<uInt>(encoded.size());
  std::string out;
  char buf[64 * 1024];
  int rc = Z_OK;
  // inflate stays at Z_OK while it makes progress; the loop ends on Z_STREAM_END, on Z_BUF_ERROR
  // when a cut-off input runs dry, or on a data error, and what was produced up to then is kept.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Each pass appends only the bytes written: the buffer size less the space still free.
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

// The client refuses both, so only a decoder of the test's own shows they are what they claim.
TEST(StandIn, gzip_answers_decode_and_the_bomb_decodes_to_zeros_hundreds_of_times_its_size) {
  standin::StandIn s;
  ASSERT_TRUE(s.start());
  Canned doc = Canned::json(200, "%PDF-1.4 whole");
  doc.gzip = true;
  s.respond("GET", "/doc", doc);
  s.respond("GET", "/bomb", Canned::gzip_bomb());
  httplib::Client c(s.site_url());
  // With decompression off, the body holds the gzip bytes as sent, so the test's own gunzip can
  // check them.
  c.set_decompress(false);

  auto whole = c.Get("/doc");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(gunzip(whole->body), "%PDF-1.4 whole");

  std::string raw;
  // Returning false once 16 KiB have arrived stops the download, so the bomb is never fetched
  // whole.
  auto bomb = c.Get("/bomb", [&](const char* data, std::size_t n) {
    raw.append(data, n);
    return raw.size() < 16 * 1024;
  });
  ASSERT_GE(raw.size(), 16u * 1024);
  std::string decoded = gunzip(raw);
  // More than 500 decoded bytes per received byte; from at least 16 KiB that is over 8,192,000
  // bytes of output.
  EXPECT_GT(decoded.size(), 500 * raw.size());
  // find_first_not_of gives npos only when every decoded byte is zero.
  EXPECT_EQ(decoded.find_first_not_of('\0'), std::string::npos);
}

}  // namespace
}  // namespace qb::service_test
