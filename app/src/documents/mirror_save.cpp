// Writing a saved document back over its local file, and "Save As".
#include "documents/document_files.hpp"
#include "documents/known_paths.hpp"
#include "documents/local_names.hpp"
#include "documents/saving.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "runtime/runtime.hpp"
#include "service/service.hpp"

namespace qb::documents {
namespace {

rt::Task<std::expected<void, std::string>> write_over(std::filesystem::path path, std::string bytes) {
  // Named rather than a temporary of the co_await expression: GCC 12 destroys such a
  // temporary twice.
  auto write = [path = std::move(path), bytes = std::move(bytes)] { return replace_document(path, bytes); };
  co_return co_await rt::blocking(std::move(write));
}

// Downloads the document and writes it to `path`; the number of bytes written.
rt::Task<std::expected<std::size_t, std::string>> download_to(App app, std::string uuid, std::filesystem::path path) {
  auto downloaded = co_await service::download_document(app.state->session, std::move(uuid));
  std::string bytes = QB_CO_TRY(downloaded);
  std::size_t size = bytes.size();
  auto written = co_await write_over(path, std::move(bytes));
  QB_CO_TRY(written);
  co_return size;
}

}  // namespace

rt::Task<Answer> mirror_save_to_disk(App app, std::string uuid) {
  auto logger = log::get(targets::commands);
  auto path = lookup_local_path(*app.state, uuid);
  if (!path) {
    logger->warn(
        "[mirror] no local path registered for uuid {}; skipping mirror (the user reached this document without going "
        "through the Open PDF / file-association flow)",
        uuid);
    co_return Json(nullptr);
  }
  logger->info("[mirror] downloading {} \u2192 {}", uuid, path->string());
  auto written = co_await download_to(app, uuid, *path);
  std::size_t size = QB_CO_TRY(written);
  logger->info("[mirror] wrote {} bytes to {}", size, path->string());
  show_saved_toast(app, *path, size);
  co_return Json(nullptr);
}

rt::Task<Answer> save_as_for_uuid(App app, std::string uuid) {
  if (!is_signed_in(*app.state)) co_return std::unexpected(std::string(kSignInFirst));
  auto local = lookup_local_path(*app.state, uuid);
  std::string proposed = (local ? file_name_of(*local) : std::nullopt).value_or("document.pdf");
  // No structured binding: GCC 12 mis-destroys them inside coroutines.
  auto channel = rt::oneshot<std::optional<std::string>>();
  rt::OneShotReceiver<std::optional<std::string>> picked = std::move(channel.second);
  shell::FileDialog dialog{"Save PDF As", proposed, {}};
  app.shell->pick_save_path(with_pdf_filter(dialog), std::move(channel.first));
  auto answer = co_await picked.recv();
  std::optional<std::string> chosen = QB_CO_TRY(answer);
  if (!chosen) co_return Json(nullptr);
  auto path = local_path_from_answer(*chosen);
  if (!path) co_return Json(nullptr);
  auto written = co_await download_to(app, std::move(uuid), *path);
  std::size_t size = QB_CO_TRY(written);
  remember_written(*app.state, *path);
  show_saved_toast(app, *path, size);
  co_return Json(nullptr);
}

}  // namespace qb::documents
