#pragma once
// Menu accelerators: from the application's "CmdOrCtrl+Shift+S" notation to GTK's
// "<Control><Shift>s".
#include <expected>
#include <string>
#include <string_view>

namespace qb::shell::core {

// An empty text means "no accelerator" and converts to an empty text. Modifiers come first,
// in any letter case, then exactly one key; "CmdOrCtrl" is Control on Linux, "Cmd" alone is
// Super. The modifiers come out in one fixed order.
std::expected<std::string, std::string> to_gtk_accelerator(std::string_view accelerator);

}  // namespace qb::shell::core
