/* The peer of the start-up bench: the least a GTK 4 + WebKitGTK 6.0 program does to show one
 * page of its own scheme. A window the size of ours, one web view, the page file named on the
 * command line served from memory; nothing else.
 *   bare_window PAGE.html */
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

static void activate(GtkApplication *app, gpointer data) {
  (void)data;
  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  GdkRGBA white = {1, 1, 1, 1};
  webkit_web_view_set_background_color(view, &white);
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
  GtkApplication *app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  g_bytes_unref(page);
  return status;
}
