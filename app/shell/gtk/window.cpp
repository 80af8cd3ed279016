#include "window.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <utility>

#include "base/log.hpp"

#include "shell/gtk/gtk_shell_impl.hpp"
#include "shell/gtk/icon.hpp"
#include "shell/gtk/main_thread.hpp"

namespace qb::shell::gtk {
namespace {

struct DestroyNote {
  GtkShell* shell;
  std::string label;
};

// The first page is judged here, before its load: a navigation that comes before its request
// takes its place, and then the web process never reports it. Its own report, should it come,
// gets the same answer without a second judgement.
bool judge_first_page(WindowParts& core, const std::string& url) {
  if (!core.navigation_handler) return true;
  auto handler = std::move(core.navigation_handler);
  bool allowed = handler(url);
  core.navigation_handler = [handler, url, allowed, first = true](const std::string& uri) mutable {
    bool is_first = std::exchange(first, false) && uri == url;
    return is_first ? allowed : handler(uri);
  };
  return allowed;
}

}  // namespace

WindowParts::~WindowParts() {
  if (view) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(view.get()), this);
    g_signal_handlers_disconnect_by_data(view.get(), this);
  }
  if (css) {
    if (GdkDisplay* display = gdk_display_get_default())
      gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(css.get()));
  }
  bridge.reset();
}

WindowHandle::WindowHandle(std::string label, std::weak_ptr<WindowParts> core)
    : label_(std::move(label)), parts_(std::move(core)) {}

std::expected<void, std::string> WindowHandle::post(std::function<void(WindowParts&)> work) const {
  if (parts_.expired()) return std::unexpected(fmt::format("The window \"{}\" is closed.", label_));
  queue_on_main([core = parts_, work = std::move(work)] {
    if (auto c = core.lock(); c && c->view) work(*c);
  });
  return {};
}

std::expected<void, std::string> WindowHandle::navigate(const std::string& url) {
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr))
    return std::unexpected(fmt::format("The address \"{}\" is not a valid URI.", url));
  return post([url](WindowParts& c) { webkit_web_view_load_uri(c.view.get(), url.c_str()); });
}

std::expected<void, std::string> WindowHandle::eval(const std::string& script) {
  // The main frame of the page shown now; nobody waits for the script's value.
  return post([script](WindowParts& c) {
    webkit_web_view_evaluate_javascript(c.view.get(), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void WindowHandle::emit(const std::string& event, const Json& payload) {
  (void)post([event, payload](WindowParts& c) {
    if (c.bridge) c.bridge->emit(event, payload);
  });
}

void WindowHandle::unminimize() {
  (void)post([](WindowParts& c) { gtk_window_unminimize(c.window); });
}

void WindowHandle::focus() {
  (void)post([](WindowParts& c) { gtk_window_present(c.window); });
}

std::expected<void, std::string> WindowHandle::set_cookies(std::vector<std::string> texts, std::string url,
                                                           std::function<void()> on_each_done) {
  return post([texts = std::move(texts), url = std::move(url), done = std::move(on_each_done)](WindowParts& c) {
    add_cookies(c.view.get(), texts, url, done);
  });
}

std::shared_ptr<Window> GtkShell::main_window() {
  std::lock_guard lock(handles_mutex_);
  auto it = handles_.find("main");
  return it == handles_.end() ? nullptr : it->second;
}

WindowParts* GtkShell::main_parts() {
  auto it = windows_.find("main");
  return it == windows_.end() ? nullptr : it->second.get();
}

WindowParts* GtkShell::active_parts() {
  if (!app_) return nullptr;
  GtkWindow* active = gtk_application_get_active_window(app_);
  for (auto& [label, core] : windows_)
    if (core->window == active) return core.get();
  return nullptr;
}

namespace {

// The sizes asked for are the web view's; the menu bar, which the window draws above it, is
// measured once the window has its style (at realize) and added to the window's height.
struct ViewSize {
  int width, height;
};

void grow_by_menubar(GtkWidget* window, gpointer data) {
  auto* size = static_cast<ViewSize*>(data);
  int extra = 0;
  GtkWidget* child = gtk_window_get_child(GTK_WINDOW(window));
  for (GtkWidget* w = gtk_widget_get_first_child(window); w; w = gtk_widget_get_next_sibling(w)) {
    if (w == child || !gtk_widget_get_visible(w)) continue;
    int min = 0, natural = 0;
    gtk_widget_measure(w, GTK_ORIENTATION_VERTICAL, size->width, &min, &natural, nullptr, nullptr);
    extra += natural;
  }
  gtk_window_set_default_size(GTK_WINDOW(window), size->width, size->height + extra);
}

}  // namespace

std::expected<void, std::string> GtkShell::create_window(WindowSettings settings) {
  if (!app_) return std::unexpected(std::string("The application is not running."));
  if (settings.label.empty()) return std::unexpected(std::string("A window needs a label."));
  if (windows_.contains(settings.label))
    return std::unexpected(fmt::format("A window labelled \"{}\" is already open.", settings.label));

  // Views use the default context, shared by all windows: the first window's rule is the
  // one its web processes apply.
  if (!scheme_registered_) {
    if (auto r = install_navigation_extension(webkit_web_context_get_default(), settings.navigation_rule); !r)
      return r;
  }
  auto core = std::make_shared<WindowParts>();
  core->label = settings.label;
  core->navigation_handler = std::move(settings.navigation_handler);
  core->window = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(core->window), TRUE);
  gtk_window_set_title(core->window, settings.title.c_str());
  gtk_window_set_resizable(core->window, settings.resizable);
  // Our own reference, so the view outlives its window's teardown until the parts go.
  core->view = adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new())));
  WebKitWebView* view = core->view.get();
  // The minimum size is the web view's: the menu bar comes on top of it.
  gtk_widget_set_size_request(GTK_WIDGET(view), settings.min_width, settings.min_height);
  paint_until_next_page(*core, settings.url, settings.background, settings.first_page_without_compositor,
                        ++window_serial_);
  webkit_settings_set_user_agent(webkit_web_view_get_settings(view), settings.user_agent.c_str());
  if (!scheme_registered_) {
    connect_navigation_reports(*core);
    register_page_scheme(webkit_web_view_get_context(view), context_.pages);
    // All views share the default network session: its downloads are refused once.
    cancel_view_downloads(webkit_web_view_get_network_session(view));
    scheme_registered_ = true;
  }
  core->bridge = std::make_unique<PageBridge>(context_, hooks_.commands, bridge_host());
  core->bridge->attach(view, core->label, settings.init_script);
  connect_navigation(*core);
  gtk_window_set_child(core->window, GTK_WIDGET(view));
  gtk_window_set_default_size(core->window, settings.width, settings.height);
  g_signal_connect_data(core->window, "realize", G_CALLBACK(grow_by_menubar), new ViewSize{settings.width, settings.height},
                        [](gpointer data, GClosure*) { delete static_cast<ViewSize*>(data); }, GConnectFlags{});

  g_signal_connect_data(
      core->window, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* note = static_cast<DestroyNote*>(data);
        note->shell->on_window_destroyed(note->label);
      }),
      new DestroyNote{this, core->label},
      [](gpointer data, GClosure*) { delete static_cast<DestroyNote*>(data); }, GConnectFlags{});

  windows_[core->label] = core;
  {
    std::lock_guard lock(handles_mutex_);
    handles_[core->label] = std::make_shared<WindowHandle>(core->label, core);
  }
  // Shown first: presenting blocks while GTK sets up its renderer, and a web process started
  // before it only waits for this thread (which serves it the page) while taking a processor
  // from that set-up.
  if (settings.visible) gtk_window_present(core->window);
  if (!icon_installed_) {
    install_default_icon_after_first_page(core->window, view, context_.icon, context_.settings.identifier);
    icon_installed_ = true;
  }
  if (judge_first_page(*core, settings.url)) webkit_web_view_load_uri(view, settings.url.c_str());
  return {};
}

void GtkShell::on_window_destroyed(const std::string& label) {
  {
    std::lock_guard lock(handles_mutex_);
    handles_.erase(label);
  }
  auto it = windows_.find(label);
  if (it != windows_.end()) {
    auto core = std::move(it->second);
    windows_.erase(it);
    core.reset();
  }
  // Closing the window "main" ends the application, whatever else is open.
  if (label == "main" && app_) g_application_quit(G_APPLICATION(app_));
}

}  // namespace qb::shell::gtk
