#pragma once
// After a sign-in, the right place for the user: the editor of a waiting PDF, else the home
// page; and the opener of PDFs handed over while signed in.
#include <memory>

#include "app.hpp"
#include "runtime/task.hpp"

namespace qb {

// Uploads and opens a waiting PDF in the editor, else opens the home page.
rt::Task<void> route_after_sign_in(App app, std::shared_ptr<shell::Window> window);
// The one opener of handed-over PDFs (set_pending_pdf_for_opener starts it): while signed in
// with a window, it uploads and opens the waiting PDF, one at a time, until none waits.
rt::Task<void> open_pending_pdf_if_signed_in(App app);

}  // namespace qb
