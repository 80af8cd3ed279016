#pragma once
// What the built-in services need from the rest of the shell, in terms of the shell's own
// interfaces: the toolkit side fills it in, tests fill it with recorders.
#include <functional>
#include <string>

#include "shell/shell.hpp"

namespace qb::shell::core {

struct BridgeHost {
  Shell* shell = nullptr;                       // opener, dialogs
  std::function<void(int code)> exit;           // process.exit
  std::function<void()> restart;                // process.restart
  std::function<void(const std::string& message)> message_box;  // dialog.message (main thread)
};

}  // namespace qb::shell::core
