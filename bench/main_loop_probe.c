/* A heartbeat for a GApplication's main loop, measured from outside: one D-Bus call after
 * another to the application's exported actions (org.gtk.Actions.List), which GIO answers on
 * the thread whose main context exported them, the UI process's main thread. A call that
 * takes long is the main loop busy with something else. Each line read on stdin prints the
 * longest round trip since the line before, in milliseconds, and starts a new span.
 *   main_loop_probe <bus name> <object path>
 */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

typedef struct {
  GMutex lock;
  gint64 longest_us;
  gint64 calls;
  const char *name;
  const char *path;
} Probe;

static gpointer beat(gpointer data) {
  Probe *probe = data;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
  if (bus == NULL) return NULL;
  for (;;) {
    gint64 start = g_get_monotonic_time();
    GVariant *answer = g_dbus_connection_call_sync(bus, probe->name, probe->path, "org.gtk.Actions", "List", NULL,
                                                   NULL, G_DBUS_CALL_FLAGS_NO_AUTO_START, 60000, NULL, NULL);
    gint64 took = g_get_monotonic_time() - start;
    if (answer != NULL) g_variant_unref(answer);
    g_mutex_lock(&probe->lock);
    if (took > probe->longest_us) probe->longest_us = took;
    probe->calls += 1;
    g_mutex_unlock(&probe->lock);
    g_usleep(2000);
  }
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: main_loop_probe <bus name> <object path>\n");
    return 2;
  }
  static Probe probe;
  g_mutex_init(&probe.lock);
  probe.name = argv[1];
  probe.path = argv[2];
  g_thread_new("beat", beat, &probe);
  char line[64];
  while (fgets(line, sizeof line, stdin) != NULL) {
    g_mutex_lock(&probe.lock);
    printf("%.1f %" G_GINT64_FORMAT "\n", probe.longest_us / 1000.0, probe.calls);
    probe.longest_us = 0;
    probe.calls = 0;
    g_mutex_unlock(&probe.lock);
    fflush(stdout);
  }
  return 0;
}
