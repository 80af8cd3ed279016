#pragma once
// The web process's judging of a main-frame load, on GLib alone so that it can be tested
// beside the UI process's policy on one table. It must key an address exactly as the
// policy does: the host as a browser serialises it (lower case, IDNA to ASCII, IPv4 forms
// as four decimal numbers, IPv6 in brackets), plus ":" and the port only when it is not
// the scheme's default. The scheme is not part of the key.
#include <glib.h>

G_BEGIN_DECLS

typedef struct {
  const char* page_scheme;      // the application's own pages, whatever their host
  const char* shell_http_host;  // the shell's own host over plain http
  GVariant* hosts;              // a(ss): host key, and the third path piece it needs ("" for any)
} QbNavigationRule;

// The host key of an absolute address, or NULL when it does not parse or has no host.
char* qb_navigation_host_key(const char* address);

// TRUE when the load may go ahead in the window.
gboolean qb_navigation_rule_allows(const QbNavigationRule* rule, const char* address);

G_END_DECLS
