/*
 * Sends a window to an address: app pages sit under shell::kPageOrigin, and both helpers parse the
 * address first so an unparsable one is never navigated to; open_app_page logs each failure,
 * navigate_to_url returns quietly.
 */
#include "navigate.hpp"

#include "base/log.hpp"
#include "net/url.hpp"

namespace qb {

std::string app_page_url(std::string_view page) { return std::string(shell::kPageOrigin) + "/" + std::string(page); }

void open_app_page(shell::Window& window, std::string_view page) {
  auto logger = log::get(targets::commands);
  std::string address = app_page_url(page);
  auto url = net::parse_url(address);
  if (!url) {
    logger->warn("[nav] could not parse {}: {}", address, "invalid URL");
    return;
  }
  if (auto r = window.navigate(url->str()); !r) logger->warn("[nav] navigate({}) failed: {}", address, r.error());
}

void navigate_to_url(shell::Window& window, const std::string& url) {
  auto parsed = net::parse_url(url);
  if (!parsed) return;
  (void)window.navigate(url);
}

}  // namespace qb
