/*
 * Moves work onto the GLib default main context and tells callers whether they already run there.
 * install_main_poster records the calling thread's id and routes the runtime's main poster to
 * queue_on_main. queue_on_main wraps the function in a heap closure on an idle source at default
 * priority. run_closure calls it once, stopping any exception at the C boundary, and free_closure
 * deletes it when the source goes. Until install_main_poster runs, the stored id matches no
 * thread, so run_on_main always queues.
 */
#include "base/log.hpp"
#include "main_thread.hpp"

#include <glib.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <exception>
#include <thread>

#include "runtime/runtime.hpp"

namespace qb::shell::gtk {
namespace {

std::atomic<std::thread::id> main_thread_id{};

using Closure = std::function<void()>;

gboolean run_closure(gpointer data) {
  auto* fn = static_cast<Closure*>(data);
  // An exception must not unwind through the GLib main loop's C frames.
  try {
    (*fn)();
  } catch (const std::exception& e) {
    log::get(targets::shell)->warn("[main] a main-thread task failed: {}", e.what());
  } catch (...) {
    log::get(targets::shell)->warn("[main] a main-thread task failed");
  }
  // Removing the source after one call makes each queued function run exactly once. GLib then
  // calls free_closure on it.
  return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) { delete static_cast<Closure*>(data); }

}  // namespace

void install_main_poster() {
  main_thread_id = std::this_thread::get_id();
  rt::set_main_poster([](std::function<void()> fn) { queue_on_main(std::move(fn)); });
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id.load(); }

void queue_on_main(std::function<void()> fn) {
  g_autoptr(GSource) source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_closure, new Closure(std::move(fn)), free_closure);
  g_source_attach(source, g_main_context_default());
}

// Inline execution means a main-thread caller sees the effect before this returns. From any other
// thread, the function runs later, in queue order.
void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  queue_on_main(std::move(fn));
}

}  // namespace qb::shell::gtk
