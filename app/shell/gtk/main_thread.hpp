#pragma once
// The GTK main thread: every window, web view, menu and dialog call runs there.
#include <functional>

namespace qb::shell::gtk {

// Records the calling thread as the main thread and makes it the runtime's main poster.
void install_main_poster();

bool on_main_thread();

// Queues `fn` on the default main context. It never runs inline, even when called from the
// main thread, so a caller that holds a lock cannot be re-entered by its own posting.
void queue_on_main(std::function<void()> fn);

// Runs `fn` now when already on the main thread, else queues it.
void run_on_main(std::function<void()> fn);

}  // namespace qb::shell::gtk
