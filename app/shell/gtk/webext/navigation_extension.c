// The web-process half of the navigation hook. The UI process cannot tell which frame a
// navigation is for, and the web process cannot wait for its answer, so each main-frame
// request, first and redirected alike, is checked here against the rule handed over at
// start-up before it is sent; a refused one is sent nowhere and its load fails, leaving the
// current page. A load the page starts for another origin is checked earlier still, as it
// starts, and a refused one never begins. Every main-frame load checked is reported once to
// the view, whose handler logs it and has the last word. Sub-frames are left alone.
#include <string.h>
#include <webkit/webkit-web-process-extension.h>

#include "answer_channel.h"
#include "byte_channel.h"
#include "navigation_message.h"
#include "navigation_rule.h"

static QbNavigationRule rule;
static WebKitScriptWorld* world;  // our own: page scripts cannot replace what we call

static gboolean allowed(const char* address) { return qb_navigation_rule_allows(&rule, address); }

static WebKitWebProcessExtension* extension_of_process;

// To the context, not the view: a load that moves to a new web process starts in a page the
// view does not show yet, whose messages to the view are lost.
static void report(const char* address, gboolean went_ahead) {
  GVariant* params = g_variant_new("(sb)", address, went_ahead);
  webkit_web_process_extension_send_message_to_context(
      extension_of_process, webkit_user_message_new(QB_NAVIGATION_MESSAGE, params), NULL, NULL, NULL);
}

static char* evaluate(WebKitWebPage* page, const char* script) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) value = jsc_context_evaluate(context, script, -1);
  return value && jsc_value_is_string(value) ? jsc_value_to_string(value) : NULL;
}

// A refused request goes to an address nobody serves: it fails at once, before anything
// is sent, and the provisional load fails with it, so the current page stays. (Cancelling
// the request instead makes WebKit commit an empty document in its place.)
static void refuse(WebKitURIRequest* request) { webkit_uri_request_set_uri(request, QB_REFUSED_ADDRESS); }

// A main-frame load announces its address (the page's) before its first request; only
// while that load is provisional does the document still have another address.
static gboolean provisional(WebKitWebPage* page, const char* address) {
  g_autofree char* document = evaluate(page, "location.href");
  return g_strcmp0(document, address) != 0;
}

// The browser marks a top-level navigation's requests; a data: address carries no mark
// but is the address the main frame just announced.
static gboolean is_main_frame_load(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirect) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : NULL;
  if (dest) return strcmp(dest, "document") == 0;
  const char* address = webkit_uri_request_get_uri(request);
  return !redirect && g_strcmp0(address, webkit_web_page_get_uri(page)) == 0 && provisional(page, address);
}

static gboolean on_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirect,
                           gpointer data) {
  (void)data;
  if (!is_main_frame_load(page, request, redirect)) return FALSE;
  g_autofree char* address = g_strdup(webkit_uri_request_get_uri(request));
  gboolean ok = allowed(address);
  if (!ok) refuse(request);
  report(address, ok);
  return FALSE;
}

// Called by the navigate listener below: TRUE when the load is refused, and then reported.
static gboolean refused_at_start(const char* address, gpointer data) {
  (void)data;
  if (!address || allowed(address)) return FALSE;
  report(address, FALSE);
  return TRUE;
}

// A cross-site main-frame load moves to a new web process, and when the next load replaces
// it before that process has started, its request never comes to on_request. So a load the
// page starts for another origin is judged here first, in the document that starts it and
// before any process is chosen; a refused one is cancelled, so it is reported only here.
// Loads the page could keep in its own document (same origin), the view's own loads and
// redirects are left to on_request.
static const char navigate_listener[] =
    "(refused) => globalThis.navigation?.addEventListener('navigate', (e) => {"
    "  const url = e.destination.url;"
    "  if (e.cancelable && e.downloadRequest === null && new URL(url).origin !== location.origin && refused(url))"
    "    e.preventDefault();"
    "})";

// Each new document of a main frame, before its own scripts run.
static void on_window_object_cleared(WebKitScriptWorld* script_world, WebKitWebPage* page, WebKitFrame* frame,
                                     gpointer data) {
  (void)page, (void)data;
  if (!webkit_frame_is_main_frame(frame)) return;
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, script_world);
  g_autoptr(JSCValue) install = jsc_context_evaluate(context, navigate_listener, -1);
  g_autoptr(JSCValue) refused = jsc_value_new_function(context, NULL, G_CALLBACK(refused_at_start), NULL, NULL,
                                                       G_TYPE_BOOLEAN, 1, G_TYPE_STRING);
  g_autoptr(JSCValue) result = jsc_value_function_call(install, JSC_TYPE_VALUE, refused, G_TYPE_NONE);
}

static void on_page_created(WebKitWebProcessExtension* extension, WebKitWebPage* page, gpointer data) {
  (void)extension, (void)data;
  g_signal_connect(page, "send-request", G_CALLBACK(on_request), NULL);
}

G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension* extension,
                                                                             GVariant* data) {
  // Without its rule the extension would let everything through: it must refuse instead.
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE(QB_NAVIGATION_RULE_TYPE))) {
    rule.page_scheme = "";
    rule.shell_http_host = "";
    rule.hosts = g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(ss)"), NULL, 0));
  } else {
    char *page_scheme, *shell_http_host;
    g_variant_get(data, "(ss@a(ss))", &page_scheme, &shell_http_host, &rule.hosts);
    rule.page_scheme = page_scheme;
    rule.shell_http_host = shell_http_host;
  }
  world = webkit_script_world_new();
  g_signal_connect(world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), NULL);
  extension_of_process = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
  qb_byte_channel_install(extension);
  qb_answer_channel_install(extension);
}
