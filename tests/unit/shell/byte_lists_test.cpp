// Long byte lists in page messages are read straight into bytes: the value read is the one a
// plain JSON parse gives, once the bytes are turned back into numbers, whatever the text.
#include <gtest/gtest.h>

#include "case_name.hpp"

#include <string>

#include "shell/core/bridge_message.hpp"
#include "shell/core/byte_lists.hpp"

namespace qb::shell::core {
namespace {

// n numbers starting at `first`, stepping by 7 modulo 256: list(3) is [0,7,14]. None is past 255
// and none has a space or a leading zero.
std::string list(std::size_t n, int first = 0) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string((first + i * 7) % 256);
  return out + "]";
}

// Counts binary values at any depth.
std::size_t binaries(const Json& v) {
  if (v.is_binary()) return 1;
  std::size_t n = 0;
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
  // No callback and no exceptions, so bad text gives a discarded value instead of a throw.
  Json plain = Json::parse(c.text, nullptr, false);
  Json read = parse_packing_byte_lists(c.text);
  // The packing reader must reject the same texts a plain parse rejects.
  ASSERT_EQ(read.is_discarded(), plain.is_discarded());
  if (plain.is_discarded()) return;
  EXPECT_EQ(binaries(read), c.packed);
  // Turning binaries back into number arrays must give exactly the plain parse.
  unpack_byte_lists(read);
  EXPECT_EQ(read, plain);
}

// A list of this length is packed; one shorter is not.
const std::size_t kLong = kPackedListFrom;

// Only a list of whole numbers 0 to 255 with no spaces or leading zeros, outside any string, is
// packed; escapes inside strings must not hide where a string ends.
INSTANTIATE_TEST_SUITE_P(
    Texts, ByteLists,
    ::testing::Values(
        ListCase{"a_long_list", R"({"bytes":)" + list(kLong) + "}", 1},
        ListCase{"one_short_of_long", R"({"bytes":)" + list(kLong - 1) + "}", 0},
        ListCase{"inside_a_string", R"({"s":")" + list(kLong) + R"("})", 0},
        ListCase{"after_an_escaped_quote", R"({"s":"a\"[","b":)" + list(kLong) + "}", 1},
        ListCase{"after_an_escaped_backslash", R"({"s":"a\\","b":)" + list(kLong) + "}", 1},
        ListCase{"a_value_past_255", R"({"b":)" + list(kLong - 1).insert(1, "256,") + "}", 0},
        ListCase{"a_negative_value", R"({"b":)" + list(kLong).insert(1, "-1,") + "}", 0},
        ListCase{"a_fraction", R"({"b":)" + list(kLong).insert(1, "1.5,") + "}", 0},
        ListCase{"a_space", R"({"b":)" + list(kLong).insert(1, "1, ") + "}", 0},
        ListCase{"a_leading_zero", R"({"b":)" + list(kLong).insert(1, "01,") + "}", 0},
        ListCase{"nested_among_other_arrays",
                 "[[[]]," + list(kLong, 3) + ",[1,[2]]," + list(kLong + 5, 9) + R"(,{"a":[[]]},[]])", 2},
        ListCase{"unclosed", R"({"b":)" + list(kLong).substr(0, 50), 0},
        ListCase{"broken_after_a_list", R"({"b":)" + list(kLong) + ",}", 0}),
    [](const auto& info) { return qb::testing::case_name(info.param.name); });

TEST(ByteLists, reach_commands_as_bytes_and_built_in_services_as_numbers) {
  std::string text = R"({"kind":"command","name":"save","args":{"bytes":)" + list(kLong) + "}}";
  auto command = parse_page_message(*parse_message_json(text));
  ASSERT_TRUE(command.has_value());
  ASSERT_TRUE(command->args["bytes"].is_binary());
  EXPECT_EQ(command->args["bytes"].get_binary().size(), kLong);
  // The second number of list() is 7.
  EXPECT_EQ(command->args["bytes"].get_binary()[1], 7);

  text = R"({"kind":"builtin","name":"event.emit","args":{"payload":)" + list(kLong) + "}}";
  auto builtin = parse_page_message(*parse_message_json(text));
  ASSERT_TRUE(builtin.has_value());
  // A built-in call gets the same list as plain numbers.
  EXPECT_EQ(builtin->args["payload"], Json::parse(list(kLong)));
}

}  // namespace
}  // namespace qb::shell::core
