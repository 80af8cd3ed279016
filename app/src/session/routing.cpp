#include "session/routing.hpp"

#include "base/log.hpp"
#include "documents/opening.hpp"
#include "navigate.hpp"
#include "pages.hpp"

namespace qb {
namespace {

// Opens `pdf` in the editor; when its upload fails, the home page instead, unless a PDF handed
// over meanwhile now waits to take its place.
rt::Task<void> open_or_go_home(App app, std::shared_ptr<shell::Window> window, std::string pdf,
                               documents::Newer newer) {
  auto opened = co_await documents::open_local_pdf(app, std::move(pdf), newer);
  if (opened) co_return;
  log::get(targets::commands)->warn("post-auth upload failed: {}", opened.error());
  if (!documents::overtaken(*app.state, newer)) open_app_page(*window, pages::kHome);
}

}  // namespace

rt::Task<void> route_after_sign_in(App app, std::shared_ptr<shell::Window> window) {
  auto pdf = take_pending_pdf(*app.state);
  if (!pdf) {
    open_app_page(*window, pages::kHome);
    co_return;
  }
  co_await open_or_go_home(app, window, std::move(*pdf), documents::Newer::Ignored);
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
    co_await open_or_go_home(app, window, std::move(*pdf), documents::Newer::TakesOver);
  }
}

}  // namespace qb
