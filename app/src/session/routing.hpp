#pragma once
// Sending the window "main" somewhere: an embedded page, an address, or after a sign-in the
// right place for the user.
#include <memory>
#include <string>
#include <string_view>

#include "app.hpp"
#include "runtime/task.hpp"

namespace qb {

std::string app_page_url(std::string_view page);  // app://localhost/{page}
void open_app_page(shell::Window& window, std::string_view page);
void navigate_to_url(shell::Window& window, const std::string& url);
// Uploads and opens a waiting PDF in the editor, else opens the home page.
rt::Task<void> route_after_sign_in(App app, std::shared_ptr<shell::Window> window);
// The one opener of handed-over PDFs (set_pending_pdf_for_opener starts it): while signed in
// with a window, it uploads and opens the waiting PDF, one at a time, until none waits.
rt::Task<void> open_pending_pdf_if_signed_in(App app);

}  // namespace qb
