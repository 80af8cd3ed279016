#include "shell/gtk/page_scheme.hpp"

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <fmt/format.h>
#include <memory>

#include "shell/gtk/bridge.hpp"

// The compiled pages register themselves when their object file is linked; naming the
// resource here is what makes a static link keep that file.
extern "C" GResource* qb_pages_get_resource(void);

namespace qb::shell::gtk {
namespace {

void fail(WebKitURISchemeRequest* request, const std::string& message) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto& pages = *static_cast<const context::PageTable*>(data);
  auto resource = page_resource_for(webkit_uri_scheme_request_get_uri(request), pages);
  if (!resource) return fail(request, resource.error());
  g_autoptr(GError) error = nullptr;
  // Decompresses entries stored compressed.
  g_autoptr(GBytes) bytes =
      g_resources_lookup_data(resource->resource_path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (bytes == nullptr) return fail(request, fmt::format("page {} is not available: {}", resource->key, error->message));
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   resource->mime_type.c_str());
}

}  // namespace

std::expected<core::PageResource, std::string> page_resource_for(std::string_view uri,
                                                                 const context::PageTable& pages) {
  std::string text(uri);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (parsed == nullptr) return std::unexpected(fmt::format("not a page address: {}", error->message));
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme == nullptr || host == nullptr || !core::serves_pages(scheme, host))
    return std::unexpected(fmt::format("no pages are served at {}", text));
  const char* path = g_uri_get_path(parsed);
  return core::page_resource_at(path == nullptr ? "" : path, pages);
}

void register_page_scheme(WebKitWebContext* web_context, const context::PageTable& pages) {
  (void)qb_pages_get_resource();
  webkit_web_context_register_uri_scheme(web_context, kPageScheme, serve_page, new context::PageTable(pages),
                                         [](gpointer p) { delete static_cast<context::PageTable*>(p); });
  // A secure origin, so the pages get what the web keeps for secure contexts.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                        kPageScheme);
}

}  // namespace qb::shell::gtk
