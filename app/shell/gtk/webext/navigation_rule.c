#include "navigation_rule.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <string.h>

typedef struct {
  char* scheme;  // lower case
  char* host;    // serialised; NULL when the address has none
  int port;      // -1 when absent or the scheme's default
  char* path;    // up to the query
} Address;

static void address_clear(Address* a) {
  g_clear_pointer(&a->scheme, g_free);
  g_clear_pointer(&a->host, g_free);
  g_clear_pointer(&a->path, g_free);
}

G_DEFINE_AUTO_CLEANUP_CLEAR_FUNC(Address, address_clear)

static gboolean is_special(const char* scheme) {
  static const char* const special[] = {"http", "https", "ws", "wss", "ftp"};
  for (size_t i = 0; i < G_N_ELEMENTS(special); ++i)
    if (strcmp(scheme, special[i]) == 0) return TRUE;
  return FALSE;
}

static int default_port(const char* scheme) {
  if (strcmp(scheme, "http") == 0 || strcmp(scheme, "ws") == 0) return 80;
  if (strcmp(scheme, "https") == 0 || strcmp(scheme, "wss") == 0) return 443;
  if (strcmp(scheme, "ftp") == 0) return 21;
  return -1;
}

// Leading and trailing controls and spaces go, and every tab and line break, as a browser
// reads an address.
static char* cleaned(const char* text) {
  while (*text && (unsigned char)*text <= 0x20) ++text;
  size_t n = strlen(text);
  while (n > 0 && (unsigned char)text[n - 1] <= 0x20) --n;
  GString* out = g_string_sized_new(n);
  for (size_t i = 0; i < n; ++i)
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') g_string_append_c(out, text[i]);
  return g_string_free(out, FALSE);
}

static gboolean forbidden_in_domain(unsigned char c) {
  return c <= 0x20 || c == 0x7f || (c && strchr("#%/:<>?@[\\]^|", c) != NULL);
}

// One dotted part of an IPv4 address in its radix ("0x" hex, a leading "0" octal, else
// decimal). FALSE when it is not a number; *value saturates above 2^32.
static gboolean ipv4_number(const char* s, size_t n, guint64* value) {
  if (n == 0) return FALSE;
  unsigned radix = 10;
  if (n >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) radix = 16, s += 2, n -= 2;
  else if (n >= 2 && s[0] == '0') radix = 8, s += 1, n -= 1;
  guint64 v = 0;
  for (size_t i = 0; i < n; ++i) {
    int d = g_ascii_xdigit_value(s[i]);
    if (d < 0 || (unsigned)d >= radix) return FALSE;
    v = v > G_GUINT64_CONSTANT(0xffffffffff) ? v : v * radix + (guint64)d;
  }
  *value = v;
  return TRUE;
}

// A host whose last label (a trailing dot aside) is a number is an IPv4 address or nothing.
// Returns the address as four decimal numbers, or NULL; *is_number tells which case it is.
static char* ipv4_of(const char* host, gboolean* is_number) {
  g_auto(GStrv) parts = g_strsplit(host, ".", -1);
  guint count = g_strv_length(parts);
  if (count > 1 && parts[count - 1][0] == '\0') --count;
  guint64 last = 0;
  const char* tail = parts[count - 1];
  gboolean digits = *tail != '\0';
  for (const char* p = tail; *p; ++p) digits = digits && g_ascii_isdigit(*p);
  *is_number = *tail != '\0' && (digits || ipv4_number(tail, strlen(tail), &last));
  char* out = NULL;
  guint64 numbers[4];
  gboolean ok = *is_number && count <= 4;
  for (guint i = 0; ok && i < count; ++i)
    ok = ipv4_number(parts[i], strlen(parts[i]), &numbers[i]) && (i + 1 == count || numbers[i] <= 255);
  if (ok && numbers[count - 1] < (G_GUINT64_CONSTANT(1) << (8 * (5 - count)))) {
    guint64 address = numbers[count - 1];
    for (guint i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    out = g_strdup_printf("%u.%u.%u.%u", (unsigned)(address >> 24), (unsigned)((address >> 16) & 255),
                          (unsigned)((address >> 8) & 255), (unsigned)(address & 255));
  }
  return out;
}

// An IPv6 address in brackets, written as a browser writes it: lower-case hex groups, the
// longest run of two or more zero groups (the first of equals) as "::".
static char* ipv6_of(const char* inside) {
  guint8 bytes[16];
  if (inet_pton(AF_INET6, inside, bytes) != 1) return NULL;
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned)bytes[2 * i] << 8 | bytes[2 * i + 1];
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  GString* out = g_string_new("[");
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      g_string_append(out, i == 0 ? "::" : ":");
      i += best_len - 1;
      continue;
    }
    g_string_append_printf(out, "%x%s", groups[i], i < 7 ? ":" : "");
  }
  return g_string_free(g_string_append_c(out, ']'), FALSE);
}

// The host of a special-scheme address as a browser serialises it, from the text between
// the user info and the port; NULL when it is not a host.
static char* special_host(const char* raw) {
  if (raw[0] == '[') {
    size_t n = strlen(raw);
    if (n < 2 || raw[n - 1] != ']') return NULL;
    g_autofree char* inside = g_strndup(raw + 1, n - 2);
    return ipv6_of(inside);
  }
  g_autofree char* decoded = g_uri_unescape_string(raw, NULL);
  if (!decoded || !*decoded || !g_utf8_validate(decoded, -1, NULL)) return NULL;
  g_autofree char* ascii = g_hostname_to_ascii(decoded);
  g_autofree char* host = ascii ? g_ascii_strdown(ascii, -1) : NULL;
  gboolean ok = host && *host;
  for (const char* p = host; ok && *p; ++p) ok = !forbidden_in_domain((unsigned char)*p);
  if (!ok) return NULL;
  gboolean is_number = FALSE;
  char* ipv4 = ipv4_of(host, &is_number);
  return is_number ? ipv4 : g_steal_pointer(&host);
}

// Digits only, leading zeros allowed; -1 for none, -2 when it is not a port.
static int port_of(const char* text) {
  if (!*text) return -1;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    if (!g_ascii_isdigit(*p)) return -2;
    value = value * 10 + (*p - '0');
    if (value > 65535) return -2;
  }
  return (int)value;
}

// Host and port from the authority (user info already removed).
static gboolean split_host_port(const char* authority, gboolean special, Address* out) {
  const char* colon = authority[0] == '[' ? strstr(authority, "]:") : strchr(authority, ':');
  if (colon && authority[0] == '[') ++colon;
  g_autofree char* raw = colon ? g_strndup(authority, (gsize)(colon - authority)) : g_strdup(authority);
  int port = colon ? port_of(colon + 1) : -1;
  if (special) {
    out->host = special_host(raw);
  } else if (*raw) {
    out->host = g_ascii_strdown(raw, -1);
  }
  if (port == -2 || (special && !out->host)) return FALSE;
  out->port = port == default_port(out->scheme) ? -1 : port;
  return TRUE;
}

static gboolean parse_address(const char* text, Address* out) {
  memset(out, 0, sizeof *out);
  out->port = -1;
  g_autofree char* s = cleaned(text);
  size_t colon = 0;
  gboolean ok = g_ascii_isalpha(s[0]);
  while (ok && s[colon] && s[colon] != ':')
    ok = g_ascii_isalnum(s[colon]) || strchr("+-.", s[colon]) != NULL, ++colon;
  ok = ok && s[colon] == ':';
  if (!ok) return FALSE;
  out->scheme = g_ascii_strdown(s, (gssize)colon);
  gboolean special = is_special(out->scheme);
  const char* rest = s + colon + 1;
  size_t path_end = strcspn(rest, "?#");
  if (special)
    for (size_t i = 0; i < path_end; ++i)
      if (s[colon + 1 + i] == '\\') s[colon + 1 + i] = '/';
  gboolean has_authority = special ? TRUE : g_str_has_prefix(rest, "//");
  // A file address names a local file, never a host of the service.
  if (has_authority && strcmp(out->scheme, "file") != 0) {
    while (*rest == '/') ++rest;
    size_t end = strcspn(rest, "/?#");
    g_autofree char* authority = g_strndup(rest, end);
    const char* at = strrchr(authority, '@');
    ok = split_host_port(at ? at + 1 : authority, special, out);
    rest += end;
  }
  out->path = g_strndup(rest, strcspn(rest, "?#"));
  if (!ok) address_clear(out);
  return ok;
}

static char* key_of(const Address* a) {
  if (!a->host || !*a->host) return NULL;
  return a->port < 0 ? g_strdup(a->host) : g_strdup_printf("%s:%d", a->host, a->port);
}

char* qb_navigation_host_key(const char* address) {
  g_auto(Address) a = {0};
  if (!parse_address(address, &a)) return NULL;
  return key_of(&a);
}

// The third piece of the path split at every "/": "web-viewer" in /en/web-viewer/1.
static gboolean third_piece_is(const char* path, const char* piece) {
  g_auto(GStrv) pieces = g_strsplit(path, "/", 4);
  return g_strv_length(pieces) >= 3 && strcmp(pieces[2], piece) == 0;
}

static gboolean host_allowed(const QbNavigationRule* rule, const char* key, const char* path) {
  if (!rule->hosts) return FALSE;
  GVariantIter iter;
  const char *allowed, *piece;
  g_variant_iter_init(&iter, rule->hosts);
  while (g_variant_iter_next(&iter, "(&s&s)", &allowed, &piece))
    if (strcmp(key, allowed) == 0 && (!*piece || third_piece_is(path, piece))) return TRUE;
  return FALSE;
}

gboolean qb_navigation_rule_allows(const QbNavigationRule* rule, const char* address) {
  g_auto(Address) a = {0};
  if (!address || !parse_address(address, &a)) return FALSE;
  gboolean ok = g_strcmp0(a.scheme, rule->page_scheme) == 0 ||
                (strcmp(a.scheme, "http") == 0 && g_strcmp0(a.host, rule->shell_http_host) == 0);
  g_autofree char* key = ok ? NULL : key_of(&a);
  if (key) ok = host_allowed(rule, key, a.path);
  return ok;
}
