#pragma once
// The GTK 4 + WebKitGTK implementation of the window shell.
#include <memory>

#include "context/app_context.hpp"
#include "shell/shell.hpp"

namespace qb::shell::gtk {

// Creates the shell; nothing is shown until run().
std::shared_ptr<Shell> create_shell(const context::AppContext& context);

// Installs the hooks, builds the application and runs the loop; returns the exit status.
// A second launch hands over to the running instance and returns 0 here.
int run(const std::shared_ptr<Shell>& shell, AppHooks hooks, int argc, char** argv);

}  // namespace qb::shell::gtk
