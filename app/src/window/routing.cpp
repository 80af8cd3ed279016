/*
 * Opens the application's own pages and, after sign-in, routes a waiting PDF: with none pending
 * the home page opens; otherwise the file is uploaded, its local path is registered under the
 * returned uuid and the editor is opened on it, falling back to the home page when the upload
 * fails.
 */
#include "routing.hpp"

#include "config.hpp"
#include "base/log.hpp"
#include "net/url.hpp"
#include "pages.hpp"
#include "service/service.hpp"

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
  // Unparseable addresses are dropped silently, and a failed navigation is not logged, unlike in
  // open_app_page.
  if (!parsed) return;
  (void)window.navigate(url);
}

rt::Task<void> route_after_sign_in(App app, std::shared_ptr<shell::Window> window) {
  auto pdf = take_pending_pdf(*app.state);
  if (!pdf) {
    open_app_page(*window, pages::kHome);
    co_return;
  }
  auto uploaded = co_await service::upload_local_pdf(app.state->session, *pdf);
  auto logger = log::get(targets::commands);
  if (!uploaded) {
    logger->warn("post-auth upload failed: {}", uploaded.error());
    open_app_page(*window, pages::kHome);
    co_return;
  }
  register_local_path(*app.state, uploaded->uuid, std::filesystem::path(*pdf), uploaded->file);
  std::string address = config::editor_document_url(uploaded->uuid);
  logger->info("[nav] opening editor at {}", address);
  navigate_to_url(*window, address);
}

rt::Task<void> open_pending_pdf_if_signed_in(App app) {
  // Returns before the pending path is taken, so it stays waiting when the user is not signed in
  // or there is no main window.
  if (!is_signed_in(*app.state)) co_return;
  auto window = main_window(app);
  if (!window) co_return;
  co_await route_after_sign_in(app, window);
}

}  // namespace qb
