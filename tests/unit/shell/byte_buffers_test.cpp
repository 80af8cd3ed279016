// Bytes a page sends beside a message's text (as texts of one character per byte) take the
// place of the placeholders that name them; a placeholder the page wrote itself can name
// nothing else.
#include <gtest/gtest.h>

#include "case_name.hpp"

#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "shell/core/bridge/inbound.hpp"
#include "shell/core/bridge/byte_buffers.hpp"

namespace qb::shell::core {
namespace {

// The key every test message starts with; the route rules are given the same key.
constexpr const char* kKey = "6f1c0e2a9b8d7c6e5f4a3b2c1d0e9f8a";

// Wraps args in a keyed command message for save_downloaded_file.
std::string command(const std::string& args) {
  return keyed_start(kKey) + R"(,"kind":"command","name":"save_downloaded_file","args":)" + args + "}";
}

// A byte text as it reaches the shell: one character per byte, written as UTF-8.
ByteBuffer byte_text(const ByteBuffer& bytes) {
  ByteBuffer out;
  for (std::uint8_t b : bytes) {
    // Bytes below 0x80 stay as they are; others become the two-byte UTF-8 form of that code point,
    // e.g. 255 gives 0xC0|3 = 0xC3 and 0x80|0x3F = 0xBF. Since b >> 6 is at most 3, two bytes are
    // always enough.
    if (b < 0x80) {
      out.push_back(b);
    } else {
      out.push_back(static_cast<std::uint8_t>(0xC0 | (b >> 6)));
      out.push_back(static_cast<std::uint8_t>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::vector<ByteBuffer> byte_texts(const std::vector<ByteBuffer>& buffers) {
  std::vector<ByteBuffer> out;
  for (const auto& b : buffers) out.push_back(byte_text(b));
  return out;
}

struct BufferCase {
  const char* name;
  std::string args;
  std::vector<ByteBuffer> buffers;
  // The buffers are raw bytes; the test turns them into byte texts before routing.
  std::string refusal;  // empty: routed to the command, with `arrives` as its arguments
  // Left null for cases that expect a refusal.
  Json arrives = nullptr;
};

class ByteBuffers : public ::testing::TestWithParam<BufferCase> {};

TEST_P(ByteBuffers, take_the_place_of_the_placeholder_that_names_them) {
  const auto& c = GetParam();
  // No permission set is given; these messages are commands, which are routed without one.
  RouteRules rules{kKey, nullptr, "main", {}};
  // The view URL matters only to built-in calls; the empty third field means the main thread has
  // no refusal of its own.
  Route route = route_page_message(PageText{command(c.args), "https://e.example/", "", byte_texts(c.buffers)}, rules);
  if (!c.refusal.empty()) {
    auto* refused = std::get_if<Refused>(&route);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->reason, c.refusal);
    return;
  }
  auto* routed = std::get_if<ToCommand>(&route);
  ASSERT_NE(routed, nullptr);
  EXPECT_EQ(routed->message.args, c.arrives);
}

const std::string kNoBuffer = "message names a byte buffer it does not carry";

// Placeholders may sit at any depth and take their buffers by index; an index is refused unless it
// is a whole number naming a buffer that was sent, in an object with no other members; each buffer
// must be named exactly once.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteBuffers,
    ::testing::Values(
        BufferCase{"one_buffer", R"({"filename":"a","bytes":{"__shell_bytes__":0}})", {{0, 1, 255}}, "",
                   Json{{"filename", "a"}, {"bytes", Json::binary({0, 1, 255})}}},
        BufferCase{"an_empty_buffer", R"({"bytes":{"__shell_bytes__":0}})", {{}}, "", Json{{"bytes", Json::binary({})}}},
        BufferCase{"at_any_depth_in_the_order_named",
                   R"({"bytes":{"__shell_bytes__":1},"deep":[1,{"b":{"__shell_bytes__":0}}]})", {{1}, {2, 3}}, "",
                   Json{{"bytes", Json::binary({2, 3})}, {"deep", Json::array({1, Json{{"b", Json::binary({1})}}})}}},
        BufferCase{"no_placeholder_no_buffer", R"({"filename":"a"})", {}, "", Json{{"filename", "a"}}},
        // Placeholders a page wrote itself name nothing it did not send.
        BufferCase{"names_no_buffer", R"({"bytes":{"__shell_bytes__":0}})", {}, kNoBuffer},
        BufferCase{"names_past_the_last", R"({"bytes":{"__shell_bytes__":1}})", {{1}}, kNoBuffer},
        BufferCase{"negative_index", R"({"bytes":{"__shell_bytes__":-1}})", {{1}}, kNoBuffer},
        BufferCase{"fractional_index", R"({"bytes":{"__shell_bytes__":0.5}})", {{1}}, kNoBuffer},
        BufferCase{"text_index", R"({"bytes":{"__shell_bytes__":"0"}})", {{1}}, kNoBuffer},
        BufferCase{"with_other_members", R"({"bytes":{"__shell_bytes__":0,"x":1}})", {{1}}, kNoBuffer},
        BufferCase{"the_same_buffer_twice", R"({"a":{"__shell_bytes__":0},"b":{"__shell_bytes__":0}})", {{1}},
                   "message names the same byte buffer twice"},
        BufferCase{"a_buffer_named_nowhere", R"({"filename":"a"})", {{1}},
                   "message carries a byte buffer it does not name"}),
    [](const auto& info) { return qb::testing::case_name(info.param.name); });

TEST(ByteBuffers, a_byte_text_gives_back_every_byte_and_nothing_past_255) {
  ByteBuffer all;
  // Every byte value from 0 to 255.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  ByteBuffer text = byte_text(all);
  // Decodes in place, so afterwards the text must equal the original bytes.
  ASSERT_TRUE(bytes_from_byte_text(text));
  EXPECT_EQ(text, all);
  struct Bad {
    const char* name;
    ByteBuffer utf8;
  };
  // 0xC4 0x80 encodes 256, past one byte; the others are a three-byte character, a cut sequence, a
  // stray continuation byte and a lead byte without its continuation.
  for (const Bad& bad : {Bad{"character_256", {0xC4, 0x80}}, Bad{"euro_sign", {0xE2, 0x82, 0xAC}},
                         Bad{"cut_in_half", {0x41, 0xC3}}, Bad{"lone_continuation", {0x80}},
                         Bad{"second_byte_not_a_continuation", {0xC3, 0x41}}}) {
    ByteBuffer utf8 = bad.utf8;
    EXPECT_FALSE(bytes_from_byte_text(utf8)) << bad.name;
  }
  RouteRules rules{kKey, nullptr, "main", {}};
  // The same two bytes sent beside a real message get the message refused.
  Route route = route_page_message(
      PageText{command(R"({"bytes":{"__shell_bytes__":0}})"), "https://e.example/", "", {{0xC4, 0x80}}}, rules);
  auto* refused = std::get_if<Refused>(&route);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->reason, "message carries bytes that are not a byte text");
}

TEST(ByteBuffers, built_in_services_see_the_bytes_as_numbers) {
  RouteRules rules{kKey, nullptr, "main", {}};
  Json bytes = Json::binary({7, 0, 255});
  Json value = Json::parse(R"({"payload":{"__shell_bytes__":0}})");
  // attach_byte_buffers takes raw bytes, not byte texts, and puts a binary value where the
  // placeholder was.
  ASSERT_TRUE(attach_byte_buffers(value, {{7, 0, 255}}).has_value());
  EXPECT_EQ(value["payload"], bytes);
  std::string text = keyed_start(kKey) + R"(,"kind":"builtin","name":"event.emit","args":{"event":"e","payload":{"__shell_bytes__":0}},"page":"app://localhost/x.html"})";
  // Built once for the whole run; a built-in call is judged against its permissions.
  static const auto context = context::build_app_context(context::embedded_page_table());
  rules.permissions = &context.permissions;
  Route route = route_page_message(PageText{text, "app://localhost/x.html", "", byte_texts({{7, 0, 255}})}, rules);
  auto* builtin = std::get_if<ToBuiltin>(&route);
  ASSERT_NE(builtin, nullptr);
  // The built-in service gets the bytes as a plain array of numbers, not as a binary value.
  EXPECT_EQ(builtin->message.args["payload"], Json::parse("[7,0,255]"));
}

}  // namespace
}  // namespace qb::shell::core
