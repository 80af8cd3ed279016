// Long byte lists in page messages are read straight into bytes: the value read is the one a
// plain JSON parse gives, once the bytes are turned back into numbers, whatever the text.
#include <gtest/gtest.h>

#include "case_name.hpp"

#include <string>

#include "shell/core/bridge/message.hpp"
#include "shell/core/bridge/byte_buffers.hpp"
#include "shell/core/bridge/byte_lists.hpp"

namespace qb::shell::core {
namespace {

std::string list(std::size_t n, int first = 0) {
  std::string out = "[";
  // The i-th value is (first + 7i) mod 256. For example, list(3, 250) is "[250,1,8]".
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string((first + i * 7) % 256);
  return out + "]";
}

std::size_t binaries(const Json& v) {
  if (v.is_binary()) return 1;
  std::size_t n = 0;
  // is_structured covers arrays and objects, so binaries nested anywhere are counted.
  if (v.is_structured())
    for (const auto& m : v) n += binaries(m);
  return n;
}

struct ListCase {
  const char* name;
  std::string text;
  std::size_t packed;  // binary values expected
};

class ByteLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(ByteLists, read_as_bytes_the_same_value_a_plain_parse_gives) {
  const auto& c = GetParam();
  // No callback and no exceptions: bad text gives a discarded value instead of throwing.
  Json plain = Json::parse(c.text, nullptr, false);
  Json read = parse_packing_byte_lists(c.text);
  // Both readers must agree on whether the text is JSON at all. For an invalid text the packed
  // count is never checked.
  ASSERT_EQ(read.is_discarded(), plain.is_discarded());
  if (plain.is_discarded()) return;
  EXPECT_EQ(binaries(read), c.packed);
  // Turns each binary back into an array of numbers, so it can be compared with the plain parse.
  unpack_byte_lists(read);
  EXPECT_EQ(read, plain);
}

// The shortest list that is packed; the cases test this length and one less.
const std::size_t kLong = kPackedListFrom;

// Escapes must be tracked: in "a\"[" the bracket is inside the string, while after "a\\" the
// string has ended and the list is real. Values up to 19 digits, negative or -0 still pack. A
// 20-digit value, a fraction or a space leaves the list unpacked. A leading zero, a lone minus, or
// truncated or broken text is invalid JSON.
INSTANTIATE_TEST_SUITE_P(
    Texts, ByteLists,
    ::testing::Values(
        ListCase{"a_long_list", R"({"bytes":)" + list(kLong) + "}", 1},
        ListCase{"one_short_of_long", R"({"bytes":)" + list(kLong - 1) + "}", 0},
        ListCase{"inside_a_string", R"({"s":")" + list(kLong) + R"("})", 0},
        ListCase{"after_an_escaped_quote", R"({"s":"a\"[","b":)" + list(kLong) + "}", 1},
        ListCase{"after_an_escaped_backslash", R"({"s":"a\\","b":)" + list(kLong) + "}", 1},
        // Integers outside 0-255 are still read by the list reader, as the list's own text.
        ListCase{"a_value_past_255", R"({"b":)" + list(kLong - 1).insert(1, "256,") + "}", 1},
        ListCase{"a_negative_value", R"({"b":)" + list(kLong).insert(1, "-1,") + "}", 1},
        ListCase{"a_negative_zero", R"({"b":)" + list(kLong).insert(1, "-0,") + "}", 1},
        ListCase{"a_19_digit_value", R"({"b":)" + list(kLong).insert(1, "1234567890123456789,") + "}", 1},
        ListCase{"a_20_digit_value", R"({"b":)" + list(kLong).insert(1, "12345678901234567890,") + "}", 0},
        ListCase{"a_lone_minus", R"({"b":)" + list(kLong).insert(1, "-,") + "}", 0},
        ListCase{"a_fraction", R"({"b":)" + list(kLong).insert(1, "1.5,") + "}", 0},
        ListCase{"a_space", R"({"b":)" + list(kLong).insert(1, "1, ") + "}", 0},
        ListCase{"a_leading_zero", R"({"b":)" + list(kLong).insert(1, "01,") + "}", 0},
        ListCase{"nested_among_other_arrays",
                 "[[[]]," + list(kLong, 3) + ",[1,[2]]," + list(kLong + 5, 9) + R"(,{"a":[[]]},[]])", 2},
        ListCase{"unclosed", R"({"b":)" + list(kLong).substr(0, 50), 0},
        ListCase{"broken_after_a_list", R"({"b":)" + list(kLong) + ",}", 0}),
    [](const auto& info) { return qb::testing::case_name(info.param.name); });

// Byte texts are read straight into bytes too: the same value as a plain parse whose byte
// texts are then decoded; one that is not a byte text is left for that decoding to refuse.
TEST(ByteLists, byte_texts_are_read_as_the_bytes_a_plain_parse_then_decodes) {
  const std::string bytes = R"({"__shell_bytes__":"AH//"})";  // 0x00 0x7f 0xff
  // The cases are: one byte object; two byte objects among short arrays and a long list; a byte
  // object's text inside a string, which must stay a string; a three-digit text; and an object
  // with an extra member. The last two are refused by both reads.
  for (const std::string& text : {
           R"({"a":)" + bytes + "}",
           "[[1]," + bytes + "," + list(kLong) + ",[[]]," + bytes + "]",
           R"({"s":"{\"__shell_bytes__\":\"AH//\"}","b":)" + bytes + "}",
           R"({"a":{"__shell_bytes__":"AH/"},"b":)" + list(kLong) + "}",
           std::string(R"({"a":{"__shell_bytes__":"AH//","x":1}})"),
       }) {
    Json read = parse_packing_byte_lists(text);
    Json plain = Json::parse(text);
    auto read_ok = read_byte_texts(read), plain_ok = read_byte_texts(plain);
    ASSERT_EQ(read_ok.has_value(), plain_ok.has_value()) << text;
    // A refused text has nothing further to compare.
    if (!plain_ok) continue;
    unpack_byte_lists(read);
    unpack_byte_lists(plain);
    EXPECT_EQ(read, plain) << text;
  }
  // The packing parse alone already yields binary, with no read_byte_texts.
  Json one = parse_packing_byte_lists(R"({"a":)" + bytes + "}");
  ASSERT_TRUE(one["a"].is_binary());
  EXPECT_EQ(one["a"].get_binary(), (std::vector<std::uint8_t>{0x00, 0x7f, 0xff}));
}

TEST(ByteLists, reach_commands_as_bytes_and_built_in_services_as_numbers) {
  std::string text = R"({"kind":"command","name":"save","args":{"bytes":)" + list(kLong) + "}}";
  // The command arguments get binary of kLong bytes. Element 1 is 7 because of list's step of 7.
  auto command = parse_page_message(*parse_message_json(text));
  ASSERT_TRUE(command.has_value());
  ASSERT_TRUE(command->args["bytes"].is_binary());
  EXPECT_EQ(command->args["bytes"].get_binary().size(), kLong);
  EXPECT_EQ(command->args["bytes"].get_binary()[1], 7);

  text = R"({"kind":"builtin","name":"event.emit","args":{"payload":)" + list(kLong) + "}}";
  auto builtin = parse_page_message(*parse_message_json(text));
  ASSERT_TRUE(builtin.has_value());
  // A builtin gets the payload back as the numbers it was sent as.
  EXPECT_EQ(builtin->args["payload"], Json::parse(list(kLong)));
}

// The value a command that wants bytes names in its refusal: where the subtype points.
std::string first_non_byte(const Json& v) {
  // For a list holding a value outside 0 to 255, the binary holds the list's own text, and its
  // subtype is the offset where the first such value starts.
  const auto& own = v.get_binary();
  std::string text(own.begin(), own.end());
  std::string rest = text.substr(static_cast<std::size_t>(own.subtype()));
  // Ends at the next ',' or ']', so a value at the end of the list is found too.
  return rest.substr(0, rest.find_first_of(",]"));
}

TEST(ByteLists, a_long_list_with_a_value_outside_0_to_255_points_at_the_first_one) {
  struct Case {
    std::string text;
    std::string first;
  };
  // Case 1 is in range. Case 2 has 256 first. Case 3 appends 300 and -4, and 300 comes first. In
  // case 4, -0 is in range but -7 is not. Case 5 has 256 just before ']'.
  for (const Case& c : {Case{list(kLong) + "", ""}, Case{list(kLong).insert(1, "256,"), "256"},
                        Case{list(kLong).insert(list(kLong).size() - 1, ",300,-4"), "300"},
                        Case{list(kLong).insert(1, "-0,-7,"), "-7"}, Case{list(kLong).insert(list(kLong).size() - 1, ",256"), "256"}}) {
    Json read = parse_packing_byte_lists(c.text);
    // Out-of-range values still pack; only the subtype marks them.
    ASSERT_TRUE(read.is_binary()) << c.first;
    EXPECT_EQ(read.get_binary().has_subtype(), !c.first.empty()) << c.first;
    if (!c.first.empty()) {
      EXPECT_EQ(first_non_byte(read), c.first);
    }
  }
}

}  // namespace
}  // namespace qb::shell::core
