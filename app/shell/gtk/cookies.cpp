// The cookie copy into a web view: the cookie manager of the view's network session.
#include <libsoup/soup.h>

#include "base/log.hpp"
#include "shell/gtk/window.hpp"

namespace qb::shell::gtk {
namespace {

using Done = std::function<void()>;

void cookie_added(GObject* manager, GAsyncResult* result, gpointer data) {
  auto* done = static_cast<Done*>(data);
  g_autoptr(GError) error = nullptr;
  if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error))
    log::get(targets::shell)->warn("[cookie-bridge] the web view did not take a cookie: {}", error->message);
  (*done)();
  delete done;
}

}  // namespace

void add_cookies(WebKitWebView* view, const std::vector<std::string>& texts, const std::string& url,
                 const std::function<void()>& on_each_done) {
  // Nothing is confirmed on these two paths: the copy waits its full time, then goes on.
  if (!view) {
    log::get(targets::cookie_bridge)->warn("[cookie-bridge] WKWebView pointer was null");
    return;
  }
  WebKitNetworkSession* session = webkit_web_view_get_network_session(view);
  WebKitCookieManager* manager = session ? webkit_network_session_get_cookie_manager(session) : nullptr;
  if (!manager) {
    log::get(targets::cookie_bridge)->warn("[cookie-bridge] httpCookieStore was null");
    return;
  }
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) origin = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!origin) log::get(targets::shell)->warn("[cookie-bridge] cookies for {} cannot be set: {}", url, error->message);
  for (const auto& text : texts) {
    g_autoptr(SoupCookie) cookie = origin ? soup_cookie_parse(text.c_str(), origin) : nullptr;
    if (!cookie) {
      on_each_done();
      continue;
    }
    // The manager copies the cookie before it returns.
    webkit_cookie_manager_add_cookie(manager, cookie, nullptr, cookie_added, new Done(on_each_done));
  }
}

}  // namespace qb::shell::gtk
