// Writing a saved document back over its local file, and "Save As".
#include <functional>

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

using Writer = std::function<std::expected<void, std::string>(std::string_view)>;

// Downloads the document and writes it with `write` on the blocking pool; the number of bytes
// written.
rt::Task<std::expected<std::size_t, std::string>> download_and_write(App app, std::string uuid, Writer write) {
  auto downloaded = co_await service::download_document(app.state->session, std::move(uuid));
  std::string bytes = QB_CO_TRY(downloaded);
  std::size_t size = bytes.size();
  // Named rather than a temporary of the co_await expression: GCC 12 destroys such a
  // temporary twice.
  auto job = [write = std::move(write), bytes = std::move(bytes)] { return write(bytes); };
  auto written = co_await rt::blocking(std::move(job));
  QB_CO_TRY(written);
  co_return size;
}

}  // namespace

rt::Task<Answer> mirror_save_to_disk(App app, std::string uuid) {
  auto logger = log::get(targets::commands);
  auto file = lookup_local_file(*app.state, uuid);
  if (!file) {
    logger->warn(
        "[mirror] no local path registered for uuid {}; skipping mirror (the user reached this document without going "
        "through the Open PDF / file-association flow)",
        uuid);
    co_return Json(nullptr);
  }
  const std::filesystem::path& path = file->path;
  logger->info("[mirror] downloading {} \u2192 {}", uuid, path.string());
  // Named rather than a temporary of the co_await expression: GCC 12 destroys such a
  // temporary twice.
  Writer write = [file](std::string_view bytes) { return write_back(*file, bytes); };
  auto written = co_await download_and_write(app, uuid, std::move(write));
  std::size_t size = QB_CO_TRY(written);
  logger->info("[mirror] wrote {} bytes to {}", size, path.string());
  show_saved_toast(app, path, size);
  co_return Json(nullptr);
}

rt::Task<Answer> save_as_for_uuid(App app, std::string uuid) {
  if (!is_signed_in(*app.state)) co_return std::unexpected(std::string(kSignInFirst));
  auto local = lookup_local_file(*app.state, uuid);
  std::string proposed = (local ? file_name_of(local->path) : std::nullopt).value_or("document.pdf");
  auto [tx, picked] = rt::oneshot<std::optional<std::string>>();
  shell::FileDialog dialog{"Save PDF As", proposed, {}};
  app.shell->pick_save_path(with_pdf_filter(dialog), std::move(tx));
  auto answer = co_await picked.recv();
  std::optional<std::string> chosen = QB_CO_TRY(answer);
  if (!chosen) co_return Json(nullptr);
  auto path = local_path_from_answer(*chosen);
  if (!path) co_return Json(nullptr);
  // Saved over the very file the document was opened from, it is that file's write-back, and
  // later ones go on writing it.
  Writer write = [chosen = *path, local](std::string_view bytes) {
    if (local && names_local_file(chosen, *local)) return write_back(*local, bytes);
    return replace_document(chosen, bytes);
  };
  auto written = co_await download_and_write(app, std::move(uuid), std::move(write));
  std::size_t size = QB_CO_TRY(written);
  remember_written(*app.state, *path);
  show_saved_toast(app, *path, size);
  co_return Json(nullptr);
}

}  // namespace qb::documents
