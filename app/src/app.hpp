#pragma once
// The application handle: what every native caller needs to reach the window and the state.
// Cheap to copy; tasks take their own copy.
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "state.hpp"

namespace qb {

struct App {
  std::shared_ptr<shell::Shell> shell;
  std::shared_ptr<AppState> state;
  std::vector<std::string> args;  // the process's arguments, the program's name first
};

// The window "main", or null; callers then do nothing.
std::shared_ptr<shell::Window> main_window(const App& app);

}  // namespace qb
