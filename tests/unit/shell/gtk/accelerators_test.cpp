// The accelerator notation converts to text that GTK itself parses.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "case_name.hpp"

#include <string>

#include "shell/core/accelerators.hpp"

namespace qb::shell::core {
namespace {

// One row of the table: the notation as written in a menu, and the exact GTK accelerator text
// expected back. An empty expected string goes with the empty input, which converts to nothing to
// bind.
struct AccelCase {
  const char* given;
  const char* expected;
};

class AcceleratorConversion : public ::testing::TestWithParam<AccelCase> {};

// The text must match the table exactly and must also be read by gtk_accelerator_parse, so a
// spelling GTK rejects fails even if the table has it. For example, "Ctrl++" must become
// "<Control>plus", which GTK reads as the plus key held with Control.
TEST_P(AcceleratorConversion, converts_to_gtk_notation_that_gtk_accepts) {
  auto converted = to_gtk_accelerator(GetParam().given);
  ASSERT_TRUE(converted.has_value()) << converted.error();
  EXPECT_EQ(*converted, GetParam().expected);
  // An empty result has no key for GTK to read, so only the equality above is checked for it.
  if (converted->empty()) return;
  guint key = 0;
  GdkModifierType mods{};
  EXPECT_TRUE(gtk_accelerator_parse(converted->c_str(), &key, &mods)) << *converted;
  // A parse can report success and still leave the key at zero; a nonzero key shows that a real
  // key name was read.
  EXPECT_NE(key, 0u) << *converted;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcceleratorConversion,
    ::testing::Values(AccelCase{"CmdOrCtrl+O", "<Control>o"}, AccelCase{"CmdOrCtrl+S", "<Control>s"},
                      AccelCase{"CmdOrCtrl+Shift+S", "<Control><Shift>s"},
                      AccelCase{"CmdOrCtrl+Shift+H", "<Control><Shift>h"},
                      AccelCase{"cmdorctrl+shift+s", "<Control><Shift>s"},
                      AccelCase{"Shift+CommandOrControl+S", "<Control><Shift>s"},
                      AccelCase{"Ctrl+Alt+Delete", "<Control><Alt>Delete"}, AccelCase{"Alt+F4", "<Alt>F4"},
                      AccelCase{"F11", "F11"}, AccelCase{"Cmd+Q", "<Super>q"},
                      AccelCase{"Super+Space", "<Super>space"}, AccelCase{"Ctrl+Plus", "<Control>plus"},
                      AccelCase{"Ctrl++", "<Control>plus"}, AccelCase{"Ctrl+,", "<Control>comma"},
                      AccelCase{"Ctrl+PageDown", "<Control>Page_Down"}, AccelCase{"Ctrl+1", "<Control>1"},
                      AccelCase{"Shift+Backspace", "<Shift>BackSpace"}, AccelCase{"Esc", "Escape"},
                      AccelCase{"", ""}),
    [](const auto& info) { return qb::testing::case_name(std::string(info.param.given) + " to " + info.param.expected); });

// The inputs are a trailing plus, modifiers with no key, an unknown modifier, an unknown key,
// "F25", and two keys in one accelerator. Each must be refused with an error that quotes the input
// verbatim.
TEST(AcceleratorConversion, refuses_what_it_cannot_read) {
  for (const char* bad : {"CmdOrCtrl+", "Ctrl+Shift", "Hyper+S", "Ctrl+Foo", "F25", "Ctrl+S+O"}) {
    auto converted = to_gtk_accelerator(bad);
    // The streamed message is only evaluated when the assertion fails, that is when a value is
    // present, so dereferencing converted there is valid.
    ASSERT_FALSE(converted.has_value()) << bad << " gave " << *converted;
    EXPECT_NE(converted.error().find(bad), std::string::npos) << converted.error();
  }
}

}  // namespace
}  // namespace qb::shell::core
