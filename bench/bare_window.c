/* The peer of the start-up bench: the least a GTK 4 + WebKitGTK 6.0 program does to show one
 * page of its own scheme. A window the size of ours, one web view, the page file named on the
 * command line served from memory; nothing else.
 *   bare_window PAGE.html
 * Built with BARE_FEATURES (bare_window_featured), it also has what ours has before its first
 * frame and the bare window lacks: a menu bar with our menus' titles, one instance per session
 * on the bus, and curl and OpenSSL linked. Built with BARE_SOFTWARE (bare_window_software), it
 * paints its page without the GL compositor. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit/webkit.h>

static GBytes *page;

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  GInputStream *stream = g_memory_input_stream_new_from_bytes(page);
  webkit_uri_scheme_request_finish(request, stream, (gint64)g_bytes_get_size(page), "text/html");
  g_object_unref(stream);
}

/* Tells the bench when the page has loaded: one line on standard output. */
static void load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_print("loaded\n");
  fflush(stdout);
}

#ifdef BARE_FEATURES
static void add_menu_bar(GtkApplication *app) {
  static const char *titles[] = {"Quillbox", "File", "Edit", "View", "Window", "Help"};
  GMenu *bar = g_menu_new();
  for (size_t i = 0; i < G_N_ELEMENTS(titles); i++) {
    GMenu *menu = g_menu_new();
    g_menu_append(menu, "Item", "app.item");
    g_menu_append_submenu(bar, titles[i], G_MENU_MODEL(menu));
    g_object_unref(menu);
  }
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));
  g_object_unref(bar);
}
#define APP_ID "com.quillbox.bench.peer"
#define APP_FLAGS G_APPLICATION_DEFAULT_FLAGS
#else
#define APP_ID NULL
#define APP_FLAGS G_APPLICATION_NON_UNIQUE
#endif

static void activate(GtkApplication *app, gpointer data) {
  (void)data;
#ifdef BARE_FEATURES
  add_menu_bar(app);
#endif
  GtkWidget *window = gtk_application_window_new(app);
#ifdef BARE_FEATURES
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
#endif
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  GdkRGBA white = {1, 1, 1, 1};
  webkit_web_view_set_background_color(view, &white);
#ifdef BARE_SOFTWARE
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#endif
  webkit_web_context_register_uri_scheme(webkit_web_view_get_context(view), "bare", serve, NULL, NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(view, "bare://page/");
}

int main(int argc, char **argv) {
  if (argc != 2) {
    g_printerr("usage: bare_window PAGE.html\n");
    return 2;
  }
  gchar *text = NULL;
  gsize size = 0;
  GError *error = NULL;
  if (!g_file_get_contents(argv[1], &text, &size, &error)) {
    g_printerr("bare_window: %s\n", error->message);
    return 1;
  }
  page = g_bytes_new_take(text, size);
  GtkApplication *app = gtk_application_new(APP_ID, APP_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  g_bytes_unref(page);
  return status;
}
