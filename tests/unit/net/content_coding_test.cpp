// Answers in a coding that was not asked for, against the stand-in service: the client asks
// for none, so a compressed body is refused unread, never handed on as the body.
#include <gtest/gtest.h>

#include "net/http.hpp"
#include "runtime/runtime.hpp"
#include "service/standin.hpp"
#include "test_servers.hpp"

namespace qb::net {
namespace {

using standin::Canned;
using test::RawServer;

constexpr std::size_t kGiB = 1024 * 1024 * 1024;

std::string refused(const std::string& url, const std::string& coding) {
  return "request or response body error for url (" + url + "): the body is encoded as \"" + coding +
         "\", which was not asked for";
}

class ContentCoding : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start().has_value());
    auto built = HttpClient::build({nullptr, "QuillboxDesktop/0.1.0 (test)", 5, ""});
    ASSERT_TRUE(built.has_value()) << built.error();
    client = *built;
  }
  std::expected<Response, std::string> get(const std::string& path, ReadBody read_body = read_always,
                                           std::optional<std::size_t> max_body = {}) {
    Request r;
    r.url = service.site_url() + path;
    r.header("Accept", "application/pdf");
    r.read_body = read_body;
    r.max_body = max_body;
    return rt::block_on(client->send(std::move(r)));
  }

  standin::StandIn service;
  std::shared_ptr<HttpClient> client;
};

Canned with_encoding(Canned c, std::string value) {
  c.headers.push_back({"Content-Encoding", std::move(value)});
  return c;
}

TEST_F(ContentCoding, an_encoded_body_is_refused_and_an_identity_one_taken) {
  struct Case {
    const char* name;
    Canned answer;
    std::optional<std::string> coding;  // refused for it, else the body is taken as sent
  };
  Canned gzipped = Canned::json(200, "%PDF-1.4 the document");
  gzipped.gzip = true;
  const Case cases[] = {
      {"gzip", gzipped, "gzip"},
      {"identity", with_encoding(Canned::json(200, "%PDF-1.4 the document"), "identity"), std::nullopt},
      {"identity, then br", with_encoding(Canned::json(200, "%PDF-1.4 the document"), "Identity , br"), "br"},
      {"upper-case GZIP", with_encoding(Canned::json(200, "%PDF-1.4 the document"), "GZIP"), "GZIP"},
  };
  for (const auto& c : cases) {
    service.respond("GET", "/doc", c.answer);
    auto answer = get("/doc");
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
    EXPECT_EQ(answer->status, 200) << c.name;
    if (c.coding) {
      EXPECT_EQ(answer->body_error, refused(service.site_url() + "/doc", *c.coding)) << c.name;
      EXPECT_EQ(answer->body, "") << c.name;
    } else {
      EXPECT_EQ(answer->body_error, std::nullopt) << c.name;
      EXPECT_EQ(answer->body, "%PDF-1.4 the document") << c.name;
    }
  }
  // Nothing asked for a coding.
  for (const auto& r : service.requests("GET", "/doc")) {
    EXPECT_EQ(r.header("Accept-Encoding"), std::nullopt);
    EXPECT_EQ(r.header("TE"), std::nullopt);
  }
}

// The bomb decodes to no end; refused at its head, not a byte of it is read.
TEST_F(ContentCoding, a_gzip_bomb_is_refused_at_its_head) {
  service.respond("GET", "/bomb", Canned::gzip_bomb());
  auto answer = get("/bomb", read_on_success, 2 * kGiB);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body_error, refused(service.site_url() + "/bomb", "gzip"));
  EXPECT_FALSE(answer->body_too_large);
  EXPECT_EQ(answer->body, "");
}

// A body that is not read is not refused either: only the head is used.
TEST_F(ContentCoding, an_unread_encoded_body_is_no_error) {
  Canned missing = Canned::gzip_bomb();
  missing.status = 404;
  service.respond("GET", "/gone", missing);
  auto answer = get("/gone", read_on_success);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body_error, std::nullopt);
}

// A transfer coding besides chunked is one the client never offered (no TE header).
TEST(TransferCoding, a_body_compressed_as_a_transfer_coding_is_refused) {
  RawServer server([](const std::string&) {
    return RawServer::Answer{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n"
                             "4\r\nxxxx\r\n0\r\n\r\n"};
  });
  auto client = HttpClient::build({nullptr, "QuillboxDesktop/0.1.0 (test)", 5, ""});
  ASSERT_TRUE(client.has_value()) << client.error();
  Request r;
  r.url = server.url("/te");
  auto answer = rt::block_on((*client)->send(std::move(r)));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body_error, refused(server.url("/te"), "gzip"));
  EXPECT_EQ(answer->body, "");
}

}  // namespace
}  // namespace qb::net
