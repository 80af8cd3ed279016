// Opening local files and account documents, and telling pages which documents are local.
#include "documents/opening.hpp"

#include "config.hpp"
#include "documents/listed_files.hpp"
#include "documents/local_names.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "navigate.hpp"
#include "service/service.hpp"

namespace qb::documents {
namespace {

// Success answers JSON null; a failure is passed on by QB_TRY as the command's error string.
Answer answer_of(const std::expected<void, std::string>& outcome) {
  QB_TRY(outcome);
  return Json(nullptr);
}

void open_in_editor(shell::Window& window, const std::string& uuid) {
  std::string address = config::editor_document_url(uuid);
  log::get(targets::commands)->info("[nav] opening editor at {}", address);
  navigate_to_url(window, address);
}

// The PDF of the user's local folders that a page's path names, as the home page listed it.
std::optional<std::string> listed_pdf(const App& app, std::string_view text) {
  auto path = path_from_page(text);
  // No path, a text with a NUL, no folder store, or a file outside the listed folders all give
  // nothing.
  if (!path || !app.state->folder_store || !is_in_local_folders(*app.state->folder_store, *path)) return std::nullopt;
  return path;
}

}  // namespace

// Only TakesOver yields to a waiting handed-over PDF; with Ignored a pending one never stops this
// open.
bool overtaken(AppState& state, Newer newer) { return newer == Newer::TakesOver && has_pending_pdf(state); }

rt::Task<std::expected<void, std::string>> open_local_pdf(App app, std::string path, Newer newer) {
  auto uploaded = co_await service::upload_local_pdf(app.state->session, path);
  service::UploadedPdf done = QB_CO_TRY(uploaded);
  // Registered before the overtaken check, so even an upload that is overtaken keeps its uuid tied
  // to the path and file.
  register_local_path(*app.state, done.uuid, std::filesystem::path(path), done.file);
  if (overtaken(*app.state, newer)) co_return std::expected<void, std::string>{};
  // Without a main window the open still succeeds; only the navigation is skipped.
  if (auto window = main_window(app)) open_in_editor(*window, done.uuid);
  co_return std::expected<void, std::string>{};
}

rt::Task<Answer> upload_local_file(App app, std::string path) {
  if (!is_signed_in(*app.state)) co_return std::unexpected(std::string(kSignInFirst));
  // A plain string from a plain function: GCC 12 miscompiles the test of an optional local here.
  std::string listed = listed_pdf(app, path).value_or("");
  // Empty stands for no listed PDF: an accepted path always holds a slash, so it is never empty.
  if (listed.empty()) co_return std::unexpected(std::string(kNotInLocalFolders));
  auto opened = co_await open_local_pdf(app, std::move(listed));
  co_return answer_of(opened);
}

rt::Task<Answer> upload_pending_pdf(App app) {
  auto pending = take_pending_pdf(*app.state);
  if (!pending) co_return Json(nullptr);
  // Signed out, the taken PDF is put back for a later call after sign-in, and the command answers
  // null, not an error.
  if (!is_signed_in(*app.state)) {
    set_pending_pdf(*app.state, std::move(*pending));
    co_return Json(nullptr);
  }
  auto opened = co_await open_local_pdf(app, std::move(*pending));
  co_return answer_of(opened);
}

rt::Task<Answer> open_cloud_document(App app, std::string uuid) {
  if (!is_signed_in(*app.state)) co_return std::unexpected(std::string(kSignInFirst));
  if (auto window = main_window(app)) open_in_editor(*window, uuid);
  co_return Json(nullptr);
}

Answer local_file_for_uuid(const App& app, const std::string& uuid) {
  auto path = lookup_local_path(*app.state, uuid);
  if (!path) return Json(nullptr);
  // A path whose last part is empty, "." or ".." answers null rather than a folder name.
  auto name = file_name_of(*path);
  if (!name) return Json(nullptr);
  return Json(*name);
}

}  // namespace qb::documents
