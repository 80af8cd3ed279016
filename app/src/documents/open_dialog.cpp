// The "Open PDF" dialog and the filter it shares with "Save PDF As".
#include "base/try.hpp"
#include "documents/local_names.hpp"
#include "documents/opening.hpp"

namespace qb::documents {

shell::FileDialog& with_pdf_filter(shell::FileDialog& dialog) {
  dialog.filters.push_back(shell::FileFilter{"PDF Documents", {"pdf"}});
  return dialog;
}

rt::Task<Answer> open_pdf_dialog(App app) {
  if (!is_signed_in(*app.state)) co_return std::unexpected(std::string(kSignInFirst));
  auto [tx, picked] = rt::oneshot<std::optional<std::string>>();
  shell::FileDialog dialog{"Open PDF", std::nullopt, {}};
  app.shell->pick_file(with_pdf_filter(dialog), std::move(tx));
  auto answer = co_await picked.recv();
  // A dialog closed without an answer counts as a cancel here.
  if (!answer || !*answer) co_return Json(nullptr);
  auto path = local_path_from_answer(**answer);
  if (!path) co_return Json(nullptr);
  auto opened = co_await open_local_pdf(app, std::move(*path));
  QB_CO_TRY(opened);
  co_return Json(nullptr);
}

}  // namespace qb::documents
