// The strict readers of the service's answers and the message picked from a 422 answer.
#include <gtest/gtest.h>

#include "service/readers.hpp"
#include "service/service.hpp"

namespace qb::service_test {
namespace {

using Text = std::optional<std::string>;
constexpr std::nullopt_t unreadable = std::nullopt;

TEST(Readers, one_text_field_records) {
  struct Case {
    const char* body;
    std::optional<Text> uuid;  // outer nullopt: unreadable
  };
  // A record also reads from a JSON array, taking its fields by position: ["x"] gives uuid "x" and
  // [] gives no uuid, but a second element refuses the body. A null or missing uuid reads as
  // absent. Any other type, a repeated key at any depth, content after the record, a top-level
  // value that is neither object nor array, or invalid UTF-8 refuses the whole body.
  const Case cases[] = {
      {R"({"uuid":"x"})", Text("x")},
      {R"({"uuid":null})", Text()},
      {R"({})", Text()},
      {R"({"other":1,"uuid":"x","more":{"a":[true]}})", Text("x")},
      {"  {\"uuid\":\"x\"} \n", Text("x")},
      {R"(["x"])", Text("x")},
      {R"([])", Text()},
      {R"(["x",1])", unreadable},
      {R"({"uuid":1})", unreadable},
      {R"({"uuid":["x"]})", unreadable},
      {R"({"uuid":"a","uuid":"a"})", unreadable},
      {R"({"uuid":"a","extra":{"k":1,"k":2}})", unreadable},  // a repeat anywhere
      {R"({"uuid":"x"} {})", unreadable},
      {"\"x\"", unreadable},
      {"null", unreadable},
      {"", unreadable},
      {"<html></html>", unreadable},
      {"{\"uuid\":\"\xff\"}", unreadable},  // no valid UTF-8
  };
  for (const auto& c : cases) {
    auto upload = service::read_upload_body(c.body);
    // Readability must match first; the field is compared only when a record was read, so an
    // unreadable expectation is never dereferenced.
    ASSERT_EQ(upload.has_value(), c.uuid.has_value()) << c.body;
    if (upload) { EXPECT_EQ(upload->uuid, *c.uuid) << c.body; }
  }
  // "uuid" is not a field of the hand-off record, so a number under it is only an unknown key and
  // the body still reads, unlike in the upload reader.
  auto handoff = service::read_handoff_body(R"({"accessToken":"t","uuid":5})");
  ASSERT_TRUE(handoff);
  EXPECT_EQ(handoff->access_token, Text("t"));
  // A wrong type for accessToken, or accessToken given twice, refuses the whole hand-off body.
  EXPECT_FALSE(service::read_handoff_body(R"({"accessToken":7})"));
  EXPECT_FALSE(service::read_handoff_body(R"({"accessToken":"a","accessToken":"b"})"));
}

TEST(Readers, login_body_takes_is_subscribed_as_a_boolean_only) {
  struct Case {
    const char* body;
    std::optional<bool> subscribed;
  };
  // Unlike uuid, isSubscribed has no absent state: a missing key reads as false, while null or a
  // string refuses the body; [true] reads by position.
  const Case cases[] = {
      {R"({"isSubscribed":true})", true},
      {R"({"isSubscribed":false,"plan":"pro"})", false},
      {R"({})", false},
      {R"([true])", true},
      {R"({"isSubscribed":null})", std::nullopt},
      {R"({"isSubscribed":"yes"})", std::nullopt},
      {R"({"isSubscribed":true,"isSubscribed":true})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto body = service::read_login_body(c.body);
    ASSERT_EQ(body.has_value(), c.subscribed.has_value()) << c.body;
    if (body) { EXPECT_EQ(body->is_subscribed, *c.subscribed) << c.body; }
  }
}

// `depth` levels of arrays and objects in turn around a number.
std::string nested(std::size_t depth) {
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    // Even levels open an array and odd levels an object under key "k"; closers are prepended so
    // they come out in reverse, e.g. nested(3) is [{"k":[0]}].
    open += i % 2 == 0 ? "[" : "{\"k\":";
    close.insert(0, i % 2 == 0 ? "]" : "}");
  }
  // nested(0) is the bare number with no level around it.
  return open + "0" + close;
}

TEST(Readers, every_reader_reads_nesting_to_the_bound_and_no_deeper) {
  struct Case {
    const char* reader;
    bool (*reads)(std::string_view body);
    const char* fields;  // a readable record's own fields, before the nested one
  };
  const Case cases[] = {
      {"login", [](std::string_view b) { return service::read_login_body(b).has_value(); }, R"("isSubscribed":true)"},
      {"validation", [](std::string_view b) { return service::read_validation_body(b).has_value(); },
       R"("message":"m","errors":{"email":["e"]})"},
      {"upload", [](std::string_view b) { return service::read_upload_body(b).has_value(); }, R"("uuid":"u")"},
      {"hand-off", [](std::string_view b) { return service::read_handoff_body(b).has_value(); },
       R"("accessToken":"t")"},
      {"recent documents", [](std::string_view b) { return service::read_recent_documents_body(b).has_value(); },
       R"("documents":[{"id":1}])"},
  };
  for (const auto& c : cases) {
    // The record itself is the first level; an unknown key holds the rest.
    auto body = [&](std::size_t depth) {
      // body(d) holds exactly d levels: the record's own object plus d - 1 from nested, so
      // body(64) is the deepest readable body and body(65) is one past it.
      return "{" + std::string(c.fields) + R"(,"more":)" + nested(depth - 1) + "}";
    };
    // Each of the five readers must take 64 levels and refuse 65, so they all keep the same bound.
    EXPECT_TRUE(c.reads(body(64))) << c.reader;
    EXPECT_FALSE(c.reads(body(65))) << c.reader;
  }
  // Inside a document the page receives, the bound counts the same levels.
  auto documents = service::read_recent_documents_body(R"({"documents":[)" + nested(62) + "]}");
  ASSERT_TRUE(documents);
  // The deepest allowed value still comes through as one document rather than being dropped.
  EXPECT_EQ(documents->documents.size(), 1u);
  EXPECT_FALSE(service::read_recent_documents_body(R"({"documents":[)" + nested(63) + "]}"));
}

TEST(Readers, validation_message_prefers_the_first_error_text_then_the_message) {
  struct Case {
    const char* body;
    Text message;
  };
  // The first text of the first error field wins over message; an empty error list falls back to
  // message, and with neither the result is nothing. An empty message string still counts. A wrong
  // shape inside errors, a null entry or a repeated key makes the body unreadable, so even a
  // message beside it is not returned.
  const Case cases[] = {
      {R"({"message":"m","errors":{"email":["first","second"]}})", Text("first")},
      {R"({"message":"m","errors":{"email":[]}})", Text("m")},
      {R"({"errors":{"email":[]}})", Text()},
      {R"({"errors":{},"message":null})", Text()},
      {R"({"errors":null,"message":"only"})", Text("only")},
      {R"({"message":""})", Text("")},
      {R"({"errors":{"email":"text"},"message":"m"})", Text()},       // wrong shape: unreadable
      {R"({"errors":{"email":[null]},"message":"m"})", Text()},
      {R"({"message":"m","message":"n"})", Text()},
      {R"({"errors":{"email":["a"],"email":["b"]}})", Text()},
      {"", Text()},
      {"<!doctype html>", Text()},
  };
  for (const auto& c : cases) {
    net::Response answer;
    answer.status = 422;
    answer.body = c.body;
    // Each answer carries status 422 and only its body changes between cases.
    EXPECT_EQ(service::validation_message(answer), c.message) << c.body;
  }
}

TEST(Readers, validation_message_with_two_fields_gives_a_first_text_of_one_of_them) {
  net::Response answer;
  answer.status = 422;
  answer.body = R"({"errors":{"password":["p1","p2"],"email":["e1"]},"message":"m"})";
  auto text = service::validation_message(answer);
  ASSERT_TRUE(text);
  // Which field counts as first is not pinned down, so either field's first text passes; "p2"
  // never can, since only a field's first text is taken.
  EXPECT_TRUE(*text == "p1" || *text == "e1") << *text;
}

TEST(Readers, validation_message_of_a_body_that_could_not_be_read_is_nothing) {
  net::Response answer;
  answer.status = 422;
  answer.body = R"({"message":"m"})";
  // A body error on the answer wins over a body that would read fine by itself.
  answer.body_error = "request or response body error for url (http://x/)";
  EXPECT_EQ(service::validation_message(answer), std::nullopt);
}

}  // namespace
}  // namespace qb::service_test
