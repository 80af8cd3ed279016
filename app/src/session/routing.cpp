#include "session/routing.hpp"

#include <functional>

#include "config.hpp"
#include "base/log.hpp"
#include "navigate.hpp"
#include "pages.hpp"
#include "service/service.hpp"

namespace qb {
namespace {

// Uploads `pdf` and, unless `overtaken` says a later PDF now waits to take its place, sends
// the window to its editor page. On failure the home page, unless overtaken too.
rt::Task<void> upload_and_open(App app, std::shared_ptr<shell::Window> window, std::string pdf,
                               std::function<bool()> overtaken) {
  auto uploaded = co_await service::upload_local_pdf(app.state->session, pdf);
  auto logger = log::get(targets::commands);
  if (!uploaded) {
    logger->warn("post-auth upload failed: {}", uploaded.error());
    if (!overtaken()) open_app_page(*window, pages::kHome);
    co_return;
  }
  register_local_path(*app.state, uploaded->uuid, std::filesystem::path(pdf), uploaded->file);
  if (overtaken()) co_return;
  std::string address = config::editor_document_url(uploaded->uuid);
  logger->info("[nav] opening editor at {}", address);
  navigate_to_url(*window, address);
}

}  // namespace

rt::Task<void> route_after_sign_in(App app, std::shared_ptr<shell::Window> window) {
  auto pdf = take_pending_pdf(*app.state);
  if (!pdf) {
    open_app_page(*window, pages::kHome);
    co_return;
  }
  // Named rather than a temporary of the co_await expression: GCC 12 destroys such a
  // temporary twice.
  std::function<bool()> never = [] { return false; };
  co_await upload_and_open(app, window, std::move(*pdf), never);
}

rt::Task<void> open_pending_pdf_if_signed_in(App app) {
  AppState& state = *app.state;
  for (;;) {
    auto window = is_signed_in(state) ? main_window(app) : nullptr;
    if (!window) {
      end_pdf_opener(state);
      // A sign-in may have routed between the look and the end, before this PDF was set.
      if (is_signed_in(state) && main_window(app) && claim_opener_for_waiting_pdf(state)) continue;
      co_return;
    }
    auto pdf = take_pending_pdf_or_end_opener(state);
    if (!pdf) co_return;
    // A PDF handed over during the upload replaces this one: the window goes to the newest.
    std::function<bool()> overtaken = [&state] { return has_pending_pdf(state); };
    co_await upload_and_open(app, window, std::move(*pdf), overtaken);
  }
}

}  // namespace qb
