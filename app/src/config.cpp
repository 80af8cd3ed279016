#include "config.hpp"

#include <cstdlib>
#include <fmt/format.h>

#include "base/log.hpp"
#include "net/url.hpp"
#include "base/text.hpp"

namespace qb::config {
namespace {

// The one form every reader compares against: scheme and host as the parser writes them
// (lower case), the scheme's default port dropped, the path kept, no trailing "/". Typed
// as "HTTPS://Editor.Example:443/", an origin must behave as "https://editor.example".
std::string normal_form(const net::Url& url) {
  std::string text = url.scheme + "://" + url.host_key().value_or("") + (url.path == "/" ? "" : url.path);
  if (url.query) text += "?" + *url.query;
  if (url.fragment) text += "#" + *url.fragment;
  while (text.ends_with('/')) text.pop_back();
  return text;
}

}  // namespace

std::string env_url(const char* name, std::string_view fallback) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !text::is_valid_utf8(raw)) return std::string(fallback);
  std::string trimmed = text::trim_unicode_space(raw);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  auto url = net::parse_url(trimmed);
  bool accepted = !trimmed.empty() && url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
  auto logger = log::get(targets::config);
  if (accepted) {
    logger->info("[config] {} = {}", name, trimmed);
    return normal_form(*url);
  }
  logger->warn("[config] {}={} is not an absolute http(s) URL; using {}", name, raw, fallback);
  return std::string(fallback);
}

const std::string& EDITOR_URL() {
  static const std::string value = env_url("QUILLBOX_EDITOR_URL", kDefaultEditorUrl);
  return value;
}

const std::string& BASE_URL() {
  static const std::string value = env_url("QUILLBOX_BASE_URL", kDefaultBaseUrl);
  return value;
}

const std::optional<net::Url>& base_url() {
  static const std::optional<net::Url> value = net::parse_url(BASE_URL());
  return value;
}

std::string site_home_url() { return fmt::format("{}/{}", BASE_URL(), LOCALE); }

std::string editor_document_url(std::string_view uuid) {
  return fmt::format("{}/{}/{}", EDITOR_URL(), LOCALE, uuid);
}

}  // namespace qb::config
