#pragma once
// The page bridge of one web view: the shell's page-interface scripts and the application's
// start-up script as top-frame, document-start user scripts; a script message handler with
// reply that carries page calls (checked against a per-launch random key) to the
// application's commands or to the shell's built-in services (judged by the permission
// set); and native-to-page events. The main thread only takes a message's text; a worker
// reads and routes it, and only main-thread work comes back.
#include <webkit/webkit.h>

#include <memory>
#include <string>

#include "context/app_context.hpp"
#include "shell/core/builtins/host.hpp"
#include "shell/shell.hpp"

namespace qb::shell::gtk {

class PageBridge {
 public:
  PageBridge(const context::AppContext& context, CommandHandler commands, core::BridgeHost host);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Main thread: installs the scripts (shell scripts first, then `init_script`) and the
  // message handler on the view's user content manager. `window_label` names the window.
  void attach(WebKitWebView* view, const std::string& window_label, const std::string& init_script);

  // Main thread: delivers an event to the listeners of `event` in the attached view's page.
  void emit(const std::string& event, const Json& payload);

 private:
  struct Impl;
  // Shared so that work posted back from a worker can tell whether the bridge still exists.
  std::shared_ptr<Impl> impl_;
};

// Serves the embedded pages under app://localhost/… from the compiled resource.
void register_page_scheme(WebKitWebContext* web_context, const context::PageTable& pages);

}  // namespace qb::shell::gtk
