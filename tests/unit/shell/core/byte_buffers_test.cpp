// Bytes a page sends in a message's text (as base64 texts) become binary values where they
// stand; an object that only looks like them is refused.
#include <gtest/gtest.h>

#include "case_name.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"
#include "shell/core/bridge/byte_buffers.hpp"
#include "shell/core/bridge/byte_streams.hpp"
#include "shell/core/bridge/keyed_start.hpp"
#include "shell/core/bridge/page_route.hpp"

namespace qb::shell::core {
namespace {

// Every message here begins with this key through keyed_start, and the RouteRules below carry the
// same key, so the router sees the key it expects.
constexpr const char* kKey = "6f1c0e2a9b8d7c6e5f4a3b2c1d0e9f8a";

std::string command(const std::string& args) {
  // keyed_start gives an object that is still open, so the command members are added after a comma
  // and the final brace closes the whole message.
  return keyed_start(kKey) + R"(,"kind":"command","name":"save_downloaded_file","args":)" + args + "}";
}

// A byte text as it reaches the shell: base64, written here bit by bit rather than by the
// shell's table, so that the two cannot share a mistake.
ByteBuffer byte_text(const ByteBuffer& bytes) {
  // The standard base64 alphabet, indexed by a 6-bit value (0 to 63).
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  ByteBuffer out;
  // The input is read as one run of bits, 6 at a time; each group of 6 bits becomes one digit.
  std::size_t bits = 8 * bytes.size();
  for (std::size_t at = 0; at < bits; at += 6) {
    unsigned digit = 0;
    for (std::size_t k = at; k < at + 6; ++k)
      digit = digit << 1 | (k < bits ? (bytes[k / 8] >> (7 - k % 8)) & 1 : 0);
    out.push_back(static_cast<std::uint8_t>(alphabet[digit]));
  }
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

ByteBuffer text_of(std::string_view s) { return ByteBuffer(s.begin(), s.end()); }
// This gives a view of the buffer's bytes as characters, without a copy; it is valid only while
// the buffer lives.
std::string_view view(const ByteBuffer& text) { return {reinterpret_cast<const char*>(text.data()), text.size()}; }

// The object core.js writes for some bytes.
std::string bytes_object(const ByteBuffer& bytes) {
  ByteBuffer text = byte_text(bytes);
  // The alphabet and '=' need no JSON escaping, so the text goes between the quotes as it is.
  return R"({"__shell_bytes__":")" + std::string(text.begin(), text.end()) + "\"}";
}

struct BufferCase {
  const char* name;
  std::string args;
  std::string refusal;  // empty: routed to the command, with `arrives` as its arguments
  // Checked only when refusal is empty; null otherwise.
  Json arrives = nullptr;
};

class ByteBuffers : public ::testing::TestWithParam<BufferCase> {};

TEST_P(ByteBuffers, become_binary_values_where_they_stand) {
  const auto& c = GetParam();
  // No permissions are given. Each case here still reaches the command route or a refusal, as the
  // test expects.
  RouteRules rules{kKey, nullptr, "main", {}};
  Route route = route_page_message(PageText{command(c.args), "https://e.example/", ""}, rules);
  // A bad byte object must refuse the whole message with that reason, rather than route it with
  // the object left in.
  if (!c.refusal.empty()) {
    auto* refused = std::get_if<Refused>(&route);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->reason, c.refusal);
    return;
  }
  auto* routed = std::get_if<ToCommand>(&route);
  ASSERT_NE(routed, nullptr);
  // The binary value must stand where the object stood, with its sibling members unchanged.
  EXPECT_EQ(routed->message.args, c.arrives);
}

// This is the same reason for each malformed object below, whatever is wrong with it.
const std::string kNotBytes = "message carries bytes that are not a byte text";

// The first four cases route: bytes at top level, an empty buffer, one inside an array inside an
// object, and none at all. The last four refuse: a mark that is a number, a text of three digits,
// null, and a mark object with a second member.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteBuffers,
    ::testing::Values(
        BufferCase{"one_buffer", R"({"filename":"a","bytes":)" + bytes_object({0, 1, 255}) + "}", "",
                   Json{{"filename", "a"}, {"bytes", Json::binary({0, 1, 255})}}},
        BufferCase{"an_empty_buffer", R"({"bytes":)" + bytes_object({}) + "}", "", Json{{"bytes", Json::binary({})}}},
        BufferCase{"at_any_depth",
                   R"({"bytes":)" + bytes_object({2, 3}) + R"(,"deep":[1,{"b":)" + bytes_object({1}) + "}]}", "",
                   Json{{"bytes", Json::binary({2, 3})}, {"deep", Json::array({1, Json{{"b", Json::binary({1})}}})}}},
        BufferCase{"no_bytes", R"({"filename":"a"})", "", Json{{"filename", "a"}}},
        // Objects a page wrote itself that are not what core.js writes.
        BufferCase{"an_index", R"({"bytes":{"__shell_bytes__":0}})", kNotBytes},
        BufferCase{"not_base64", R"({"bytes":{"__shell_bytes__":"QUJ"}})", kNotBytes},
        BufferCase{"null", R"({"bytes":{"__shell_bytes__":null}})", kNotBytes},
        BufferCase{"with_other_members", R"({"bytes":{"__shell_bytes__":"AQ==","x":1}})", kNotBytes}),
    [](const auto& info) { return qb::testing::case_name(info.param.name); });

TEST(ByteBuffers, a_byte_text_gives_back_every_byte_at_every_length) {
  ByteBuffer all;
  // All 256 byte values, each once.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  // Every value in each of the three places of a quad.
  ByteBuffer shifted(all.begin() + 1, all.end());
  // This gives 511 bytes: values 1 to 255 and then 0 to 255. Each value then stands at a different
  // offset within a three-byte group than it does in `all`.
  shifted.insert(shifted.end(), all.begin(), all.end());
  // 3 * 2^20 + 2 bytes leaves two bytes over, so the text ends in one '=', and it is more than a
  // mebibyte.
  ByteBuffer large(3 * (1 << 20) + 2);
  // The byte comes from a multiply and shift of the index, so the content is not a simple ramp.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  // The small cases cover lengths 0 to 3, so each padding form appears. {0xFB, 0xEF, 0xBE} is all
  // ones in each 6-bit group except the lowest bit, and encodes to "++++".
  for (const ByteBuffer& bytes : {ByteBuffer{}, ByteBuffer{0xFF}, ByteBuffer{0, 0xFE}, ByteBuffer{0xFB, 0xEF, 0xBE},
                                  all, shifted, large}) {
    ByteBuffer read{1, 2, 3};  // what it held before is not kept
    ASSERT_TRUE(bytes_from_byte_text(view(byte_text(bytes)), read)) << bytes.size() << " bytes";
    // EXPECT_TRUE keeps a mismatch on the large buffer from printing every byte.
    EXPECT_TRUE(read == bytes) << bytes.size() << " bytes";
  }
  ByteBuffer read;
  // This text is written by hand, not by byte_text. 62, 63, 62, 63 give the bits 11111011 11111111
  // 10111111, then "AA==" adds one zero byte.
  ASSERT_TRUE(bytes_from_byte_text("+/+/AA==", read));
  EXPECT_EQ(read, (ByteBuffer{0xFB, 0xFF, 0xBF, 0}));
}

TEST(ByteBuffers, a_text_no_encoder_writes_is_refused) {
  struct Bad {
    const char* name;
    ByteBuffer text;
  };
  // Each text breaks one rule. Some have a length that is not a multiple of four. Some have
  // characters outside the alphabet. Some have '=' anywhere but the end. Some have a quad that is
  // mostly padding. In "QR==" the spare bits after the byte 0x41 are 0001, not zero.
  for (const Bad& bad : {
           Bad{"one_digit_short", text_of("QUJ")},
           Bad{"one_digit_over", text_of("QUJDR")},
           Bad{"no_padding", text_of("QQ")},
           Bad{"url_alphabet", text_of("-_-_")},
           Bad{"a_space", text_of("QU DREVG")},
           Bad{"a_line_break", text_of("QUJ\nREVG")},
           Bad{"a_zero_byte", ByteBuffer{'Q', 'U', 0, 'D'}},
           Bad{"padding_inside", text_of("QQ==QUJD")},
           Bad{"padding_alone", text_of("====")},
           Bad{"three_padding", text_of("Q===")},
           Bad{"padding_before_a_digit", text_of("QU=D")},
           Bad{"bits_past_the_last_byte_of_one", text_of("QR==")},
           Bad{"bits_past_the_last_byte_of_two", text_of("QUK=")},
           // The form pages sent before: one character per byte, as UTF-8.
           Bad{"one_character_per_byte", ByteBuffer{0x00, 0x41, 0xC3, 0xBF}},
       }) {
    // A fresh buffer for each case.
    ByteBuffer read;
    EXPECT_FALSE(bytes_from_byte_text(view(bad.text), read)) << bad.name;
  }
}

TEST(ByteBuffers, built_in_services_see_the_bytes_as_numbers) {
  RouteRules rules{kKey, nullptr, "main", {}};
  // read_byte_texts turns the object into binary in place, as the router does for commands.
  Json value = Json::parse(R"({"payload":)" + bytes_object({7, 0, 255}) + "}");
  ASSERT_TRUE(read_byte_texts(value).has_value());
  EXPECT_EQ(value["payload"], Json::binary({7, 0, 255}));
  std::string text = keyed_start(kKey) + R"(,"kind":"builtin","name":"event.emit","args":{"event":"e","payload":)" +
                     bytes_object({7, 0, 255}) + R"(},"page":"app://localhost/x.html"})";
  // This is static so the permissions whose address the rules keep outlive the route call.
  static const auto context = context::build_app_context(context::embedded_page_table());
  rules.permissions = &context.permissions;
  Route route = route_page_message(PageText{text, "app://localhost/x.html", ""}, rules);
  auto* builtin = std::get_if<ToBuiltin>(&route);
  ASSERT_NE(builtin, nullptr);
  // The builtin receives the same bytes as a plain array of numbers, not as the binary value
  // read_byte_texts made.
  EXPECT_EQ(builtin->message.args["payload"], Json::parse("[7,0,255]"));
}

// The parse leaves a name of bytes sent before the message as it stands; the bytes are taken
// apart from it, once, and only when they came whole.
TEST(ByteBuffers, names_of_bytes_sent_before_are_parsed_as_names_and_resolved_apart) {
  // This allows room for 16 bytes in all, so the 3 asked for below is granted at once and the
  // callback result needs no check.
  ByteStreams streams(16);
  streams.ask_room(7, 3, [](std::optional<std::string>) {});
  // A single piece marked last, holding all 3 announced bytes, completes buffer 7; nullopt means
  // it was accepted.
  ASSERT_EQ(streams.add({7, 3, true, "abc"}), std::nullopt);
  const std::string text = R"({"a":{"__shell_bytes__":"#7"},"b":[{"__shell_bytes__":"#7"}]})";
  auto parsed = parse_message_json(text);
  ASSERT_TRUE(parsed.has_value());
  // The "#7" marks stay strings after this parse, so the stream still holds the bytes.
  EXPECT_EQ(*parsed, Json::parse(text)) << "the parse takes nothing";
  Json once = Json::parse(R"({"a":{"__shell_bytes__":"#7"}})");
  SentBytes sent{&streams, {}};
  // The bytes are taken from the streams here, through SentBytes.
  ASSERT_TRUE(read_byte_texts(once, &sent).has_value());
  EXPECT_EQ(once["a"], Json::binary({'a', 'b', 'c'}));
  // The id taken is recorded so its room can be given back once the message is done.
  EXPECT_EQ(sent.rooms, std::vector<std::uint64_t>{7});
  // Both marks in the earlier parse name 7, which is already taken, so resolving them fails.
  EXPECT_EQ(read_byte_texts(*parsed, &sent).error(), kBytesLost) << "taken once";
  // Ids never sent or malformed after '#' are all lost bytes; none is read as a base64 text.
  for (const char* name : {"#8", "#", "#7x", "#-7"}) {
    Json other = {{std::string(kBytesMark), name}};
    EXPECT_EQ(read_byte_texts(other, &sent).error(), kBytesLost) << name;
  }
}

}  // namespace
}  // namespace qb::shell::core
