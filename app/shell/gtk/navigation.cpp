// The navigation hook. WebKitGTK asks for navigation-action decisions of sub-frames and of
// the main frame alike and cannot tell them apart (no public API up to 2.50), so a load of
// the main frame is judged when its response arrives, where WebKit does say whether it is the
// main frame's main resource. A frame inside a page (about:blank, an embedded viewer) is
// never judged, and a refused main-frame load is cancelled before anything of it is shown.
// New-window requests carry no frame and are judged at once; they never open a window.
#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <string>

#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/window.hpp"

namespace qb::shell::gtk {
namespace {

bool allowed(WindowCore& core, const char* uri) {
  if (!core.navigation_handler) return true;
  try {
    return core.navigation_handler(uri ? uri : "");
  } catch (const std::exception& e) {
    spdlog::warn("the navigation handler failed on {}: {}", uri ? uri : "", e.what());
    return false;
  } catch (...) {
    spdlog::warn("the navigation handler failed on {}", uri ? uri : "");
    return false;
  }
}

gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) {
  auto& core = *static_cast<WindowCore*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      webkit_policy_decision_ignore(decision);
      if (allowed(core, uri.c_str())) {
        // Loaded on the next turn: a load started inside this decision is cancelled with it.
        std::shared_ptr<WebKitWebView> target(WEBKIT_WEB_VIEW(g_object_ref(view)), g_object_unref);
        queue_on_main([target, uri] { webkit_web_view_load_uri(target.get(), uri.c_str()); });
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      // The address that answered, after any redirects.
      const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
      if (allowed(core, uri)) return FALSE;  // WebKit's own handling of an allowed response
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A main-frame load that fails before any response (an unreachable host) was never judged:
// judge it now, so a refused address is logged and handed off like any other, and suppress
// WebKit's error page for it so the current page stays. Loads stopped by our own refusal
// or cancelled fail with a policy or cancel error and were judged already.
gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  if (error && (error->domain == WEBKIT_POLICY_ERROR ||
                g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)))
    return FALSE;
  return allowed(*static_cast<WindowCore*>(data), failing_uri) ? FALSE : TRUE;
}

}  // namespace

void connect_navigation(WindowCore& core) {
  g_signal_connect(core.view.get(), "decide-policy", G_CALLBACK(decide_policy), &core);
  g_signal_connect(core.view.get(), "create", G_CALLBACK(refuse_new_view), &core);
  g_signal_connect(core.view.get(), "load-failed", G_CALLBACK(load_failed), &core);
}

}  // namespace qb::shell::gtk
