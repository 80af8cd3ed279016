// The navigation hook. WebKitGTK's navigation-action decisions cannot tell the main frame
// from a sub-frame, and a response comes only after the request went out, so main-frame
// loads are checked in the web process by our extension (webext/), before anything of them
// is requested, against the rule the application gave with its handler: on the page's
// navigate event for loads the page starts elsewhere, else as the request goes out. The
// extension reports each load it checked once; the handler is called then, logs it and has
// the last word.
// Sub-frames are never judged. New-window requests carry no frame and are judged at once;
// they never open a window.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/webext/navigation_message.h"
#include "shell/gtk/window.hpp"

namespace qb::shell::gtk {
namespace {

bool allowed(WindowParts& parts, const char* uri) {
  if (!parts.navigation_handler) return true;
  try {
    return parts.navigation_handler(uri ? uri : "");
  } catch (const std::exception& e) {
    log::get(targets::shell)->warn("[nav] the navigation handler failed on {}: {}", uri ? uri : "", e.what());
    return false;
  } catch (...) {
    log::get(targets::shell)->warn("[nav] the navigation handler failed on {}", uri ? uri : "");
    return false;
  }
}

// Loaded on the next turn: a load started inside a decision or a message is cancelled with it.
void load_later(WebKitWebView* view, std::string uri) {
  std::shared_ptr<WebKitWebView> target = retain(view);
  queue_on_main([target, uri = std::move(uri)] { webkit_web_view_load_uri(target.get(), uri.c_str()); });
}

gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return refuse_download_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  webkit_policy_decision_ignore(decision);
  if (allowed(*static_cast<WindowParts*>(data), uri.c_str())) load_later(view, uri);
  return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A main-frame load the extension checked. Its rule and the handler agree; should they
// not, the handler wins: a load let through is stopped, a load stopped is started again,
// once (navigation_reports.hpp).
gboolean on_message(WebKitWebContext*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), QB_NAVIGATION_MESSAGE) != 0) return FALSE;
  auto& parts = *static_cast<WindowParts*>(data);
  WebKitWebView* view = parts.view.get();
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sb)"))) return TRUE;
  const char* uri = nullptr;
  gboolean went_ahead = FALSE;
  g_variant_get(params, "(&sb)", &uri, &went_ahead);
  auto logger = log::get(targets::shell);
  switch (parts.navigation_reports.judge(uri, allowed(parts, uri), went_ahead)) {
    case ReportAction::None:
      break;
    case ReportAction::LoadAgain:
      logger->warn("[nav] the web process's navigation rule disagrees with the handler on {}", uri);
      load_later(view, uri);
      break;
    case ReportAction::Stop:
      logger->warn("[nav] the web process's navigation rule disagrees with the handler on {}", uri);
      webkit_web_view_stop_loading(view);
      break;
    case ReportAction::GiveUp:
      logger->error("[nav] the web process refused {} again; the window stays on its page", uri);
      break;
  }
  return TRUE;
}

// A refused request was sent nowhere and its load fails: no error page, the current page stays.
gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer) {
  return g_str_has_prefix(failing_uri ? failing_uri : "", QB_REFUSED_ADDRESS) ? TRUE : FALSE;
}

GVariant* rule_variant(const NavigationRule& rule) {
  GVariantBuilder hosts;
  g_variant_builder_init(&hosts, G_VARIANT_TYPE("a(ss)"));
  for (const auto& host : rule.hosts)
    g_variant_builder_add(&hosts, "(ss)", host.key.c_str(), host.third_path_piece.c_str());
  return g_variant_new(QB_NAVIGATION_RULE_TYPE, kPageScheme, kShellHttpHost, &hosts);
}

// The build folder's webext/, or the installed library folder, both relative to the program.
std::optional<std::string> find_extension_dir() {
  g_autofree char* program = g_file_read_link("/proc/self/exe", nullptr);
  if (!program) return std::nullopt;
  g_autofree char* program_dir = g_path_get_dirname(program);
  g_auto(GStrv) candidates = g_strsplit(QB_EXTENSION_DIRS, ":", -1);
  for (char** dir = candidates; *dir; ++dir) {
    g_autofree char* path = g_build_filename(program_dir, *dir, nullptr);
    g_autofree char* file = g_build_filename(path, QB_NAVIGATION_EXTENSION_FILE, nullptr);
    g_autofree char* canonical = g_canonicalize_filename(path, nullptr);
    if (g_file_test(file, G_FILE_TEST_IS_REGULAR)) return std::string(canonical);
  }
  return std::nullopt;
}

// The extension judges the loads a page starts on the Navigation API's navigate event, which
// this WebKit ships switched off. Without it, those loads are judged only when requested.
void enable_navigate_events(WebKitSettings* settings) {
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "NavigationAPI") == 0)
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
}

struct ExtensionSetup {
  std::string dir;
  GLibPtr<GVariant, g_variant_unref> rule;
};

}  // namespace

std::expected<void, std::string> install_navigation_extension(WebKitWebContext* context,
                                                              const NavigationRule& rule) {
  auto dir = find_extension_dir();
  if (!dir)
    return std::unexpected(fmt::format("The navigation extension {} was not found.", QB_NAVIGATION_EXTENSION_FILE));
  // The web processes run in a sandbox that shows them only the folders named to it.
  webkit_web_context_add_path_to_sandbox(context, dir->c_str(), TRUE);
  auto* setup = new ExtensionSetup{*dir, GLibPtr<GVariant, g_variant_unref>(g_variant_ref_sink(rule_variant(rule)))};
  g_signal_connect_data(
      context, "initialize-web-process-extensions",
      G_CALLBACK(+[](WebKitWebContext* c, gpointer data) {
        auto* s = static_cast<ExtensionSetup*>(data);
        webkit_web_context_set_web_process_extensions_directory(c, s->dir.c_str());
        webkit_web_context_set_web_process_extensions_initialization_user_data(c, s->rule.get());
      }),
      setup,
      [](gpointer data, GClosure*) { delete static_cast<ExtensionSetup*>(data); },
      GConnectFlags{});
  return {};
}

void connect_navigation(WindowParts& parts) {
  enable_navigate_events(webkit_web_view_get_settings(parts.view.get()));
  g_signal_connect(parts.view.get(), "decide-policy", G_CALLBACK(decide_policy), &parts);
  g_signal_connect(parts.view.get(), "create", G_CALLBACK(refuse_new_view), &parts);
  g_signal_connect(parts.view.get(), "load-failed", G_CALLBACK(load_failed), &parts);
}

void connect_navigation_reports(WindowParts& parts) {
  g_signal_connect(webkit_web_view_get_context(parts.view.get()), "user-message-received", G_CALLBACK(on_message),
                   &parts);
}

}  // namespace qb::shell::gtk
