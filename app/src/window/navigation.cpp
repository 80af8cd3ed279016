#include "navigation.hpp"

#include "session/session.hpp"
#include "config.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace qb {
namespace {

// The site keeps only its viewer pages in the window: /{locale}/web-viewer[/…].
constexpr std::string_view kViewerPiece = "web-viewer";

bool is_web_viewer_path(std::string_view path) {
  std::size_t first = path.find('/');
  if (first == std::string_view::npos) return false;
  std::size_t second = path.find('/', first + 1);
  if (second == std::string_view::npos) return false;
  std::size_t third = path.find('/', second + 1);
  return path.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1) ==
         kViewerPiece;
}

bool is_own_page(const net::Url& url) {
  if (url.scheme == shell::kPageScheme) return true;
  // An https address of that host is not one of ours.
  return url.scheme == "http" && url.host == shell::kShellHttpHost;
}

// The origins are fixed for the process: their keys are computed once.
const std::optional<std::string>& configured_site_key() {
  static const auto key = host_port_of_text(config::BASE_URL());
  return key;
}

const std::optional<std::string>& configured_editor_key() {
  static const auto key = host_port_of_text(config::EDITOR_URL());
  return key;
}

}  // namespace

std::optional<std::string> host_port_of_text(std::string_view text) {
  auto url = net::parse_url(text);
  if (!url) return std::nullopt;
  return host_port_of_url(*url);
}

std::optional<std::string> host_port_of_url(const net::Url& url) { return url.host_key(); }

NavigationDecision decide_navigation(const net::Url& url, const std::optional<std::string>& site_key,
                                     const std::optional<std::string>& editor_key) {
  if (is_own_page(url)) return NavigationDecision::Allow;
  auto target = host_port_of_url(url);
  if (!target) return NavigationDecision::Block;
  // The editor comes first, so one host serving both origins keeps every page.
  if (editor_key && *editor_key == *target) return NavigationDecision::Allow;
  if (site_key && *site_key == *target)
    return is_web_viewer_path(url.path) ? NavigationDecision::Allow : NavigationDecision::HandOff;
  return NavigationDecision::Block;
}

shell::NavigationRule navigation_rule(const std::optional<std::string>& site_key,
                                      const std::optional<std::string>& editor_key) {
  shell::NavigationRule rule;
  // In the policy's order: the editor's entry, for any path, comes first.
  if (editor_key) rule.hosts.push_back({*editor_key, ""});
  if (site_key) rule.hosts.push_back({*site_key, std::string(kViewerPiece)});
  return rule;
}

shell::NavigationRule navigation_rule() { return navigation_rule(configured_site_key(), configured_editor_key()); }

bool check_navigation(const App& app, const net::Url& url) {
  auto logger = log::get(targets::lib);
  std::string address = url.str();
  switch (decide_navigation(url, configured_site_key(), configured_editor_key())) {
    case NavigationDecision::Allow:
      logger->debug("[nav] allow {}", address);
      return true;
    case NavigationDecision::HandOff:
      logger->info("[nav] handing {} to the browser", address);
      rt::spawn(session::hand_off_to_browser(app, url));
      return false;
    case NavigationDecision::Block:
      logger->warn("[nav] BLOCK {}", address);
      return false;
  }
  return false;
}

}  // namespace qb
