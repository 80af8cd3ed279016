#pragma once
// One window: a GtkApplicationWindow holding one web view with its page bridge, and the
// handle through which any thread reaches it.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/gtk/bridge.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/navigation_reports.hpp"
#include "shell/shell.hpp"

namespace qb::shell::gtk {

// A window's parts: the GtkWindow, its web view and page bridge, and its navigation state.
// Lives on the main thread from the window's creation until its "destroy".
struct WindowParts {
  WindowParts() = default;
  WindowParts(const WindowParts&) = delete;
  WindowParts& operator=(const WindowParts&) = delete;
  ~WindowParts();

  std::string label;
  GtkWindow* window = nullptr;  // owned by the application
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<GtkCssProvider> css;  // the view's background, under its own class
  std::string css_class;
  std::string first_url;  // shown on the first page's background until another page loads
  // The view's own policy, back from the load of another page on (window_background.cpp).
  WebKitHardwareAccelerationPolicy composited_policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  std::function<bool(const std::string& uri)> navigation_handler;
  NavigationReports navigation_reports;
  std::unique_ptr<PageBridge> bridge;  // declared last: goes first, while the view still lives
};

// Paints the window and its view in `first` while the first page (`first_url`) shows, so that
// the first frame on screen already looks like that page; from the load of another page on, in
// opaque white, which pages are laid on. With `without_compositor`, the first page is painted
// without the GL compositor until then.
void paint_until_next_page(WindowParts& parts, const std::string& first_url, const Rgba& first, bool without_compositor,
                           int serial);

// Wires the navigation handler to the view's policy decisions and to the reports of the
// web-process extension, and keeps the view from opening windows of its own. Disconnected
// when the parts go.
void connect_navigation(WindowParts& parts);

// Hands the extension's reports of main-frame loads to this window's handler: the window
// whose rule the extension applies. Disconnected when the parts go.
void connect_navigation_reports(WindowParts& parts);

// Makes every web process of `context` load the extension that checks main-frame loads
// against `rule`. Before the context's first load; fails when the extension is missing.
std::expected<void, std::string> install_navigation_extension(WebKitWebContext* context,
                                                              const NavigationRule& rule);

// Cancels every download the views of `session` start by themselves, before it has a
// destination: the page script saves the editor's downloads (view_downloads.cpp).
void cancel_view_downloads(WebKitNetworkSession* session);
// The response decision of an answer the view would download (an attachment, a type it cannot
// show): refused and logged as a cancelled download. FALSE for every other answer.
gboolean refuse_download_response(WebKitResponsePolicyDecision* decision);

// Sets each Set-Cookie text for `url` in the view's network session; `on_each_done` runs once
// per text when the cookie store confirms it, or at once for a text that yields no cookie.
void add_cookies(WebKitWebView* view, const std::vector<std::string>& texts, const std::string& url,
                 const std::function<void()>& on_each_done);

// What the application holds: callable from any thread, it posts to the main thread and
// does nothing there once the window has gone.
class WindowHandle final : public Window {
 public:
  WindowHandle(std::string label, std::weak_ptr<WindowParts> parts);

  std::string label() const override { return label_; }
  std::expected<void, std::string> navigate(const std::string& url) override;
  std::expected<void, std::string> eval(const std::string& script) override;
  void emit(const std::string& event, const Json& payload) override;
  void unminimize() override;
  void focus() override;
  std::expected<void, std::string> set_cookies(std::vector<std::string> set_cookie_texts, std::string url,
                                               std::function<void()> on_each_done) override;

 private:
  std::expected<void, std::string> post(std::function<void(WindowParts&)> work) const;

  std::string label_;
  std::weak_ptr<WindowParts> parts_;  // locked on the main thread only
};

}  // namespace qb::shell::gtk
