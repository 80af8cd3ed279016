// The web view saves nothing by itself. The editor's downloads are captured by the page
// script and saved through save_downloaded_file under a name that replaces nothing; left to
// itself, the view would also download (a download anchor, an attachment, a type it cannot
// show, a blob or data address) into Downloads under the suggested name, refuse to overwrite
// a file already there and remove that file on failing. Each such download is cancelled as
// it starts, before it has a destination, so no file is created, replaced or removed; an
// answer the view would save rather than show (an attachment, a type it cannot show) is
// refused before a download exists, with the same line.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <string>
#include <string_view>

#include "base/log.hpp"
#include "base/text.hpp"
#include "shell/gtk/window.hpp"

namespace qb::shell::gtk {
namespace {

constexpr std::size_t kMaxLoggedAddress = 256;

// Anything a log reader could take for the end of a line, and bytes that are no UTF-8.
bool breaks_line(std::string_view bytes, char32_t c) {
  bool invalid = c == U'\uFFFD' && bytes != "\xEF\xBF\xBD";
  return invalid || text::is_control(c) || c == 0x2028 || c == 0x2029;
}

// The address is the page's: a data: address can be megabytes, and any byte may be in it.
// Cut between characters, and what could break the line is percent-escaped.
std::string loggable_address(std::string_view address) {
  std::string out;
  for (std::size_t i = 0; i < address.size();) {
    auto [c, length] = text::code_point_at(address, i);
    std::string_view bytes = address.substr(i, length);
    std::string piece;
    if (breaks_line(bytes, c))
      for (unsigned char b : bytes) piece += fmt::format("%{:02X}", b);
    else
      piece = bytes;
    if (out.size() + piece.size() > kMaxLoggedAddress) break;
    out += piece;
    i += length;
  }
  return out;
}

// Should the view still ask where to write, it gets no answer but the cancel: returning TRUE
// keeps the default handler, which would pick the suggested name in Downloads, from running.
gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void log_refused(const char* uri) {
  log::get(targets::shell)->info("[download] cancelled the web view's own download of {}",
                                 loggable_address(uri ? uri : ""));
}

void cancel_download(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
  log_refused(webkit_uri_request_get_uri(webkit_download_get_request(download)));
  webkit_download_cancel(download);
}

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  g_autofree char* disposition = nullptr;
  if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  return g_ascii_strcasecmp(disposition, "attachment") == 0;
}

}  // namespace

gboolean refuse_download_response(WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  if (webkit_response_policy_decision_is_mime_type_supported(decision) && !is_attachment(response)) return FALSE;
  log_refused(webkit_uri_response_get_uri(response));
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

void cancel_view_downloads(WebKitNetworkSession* session) {
  g_signal_connect(session, "download-started", G_CALLBACK(cancel_download), nullptr);
}

}  // namespace qb::shell::gtk
