// add_local_folder and remove_local_folder: the two changes of the folder list.
#include "base/text.hpp"
#include "documents/folders.hpp"
#include "documents/local_names.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "runtime/oneshot.hpp"

namespace qb::documents {
namespace {

// The duplicate test and the append happen in one hold of the list, so two additions of the
// same folder cannot both succeed.
AddFolderOutcome add_to_list(FolderStore& store, const std::string& picked) {
  return store.list.with([&](std::vector<std::string>& list) {
    for (const auto& entry : list)
      if (same_folder(entry, picked)) return AddFolderOutcome::AlreadyPresent;
    list.push_back(picked);
    return AddFolderOutcome::Added;
  });
}

}  // namespace

rt::Task<std::expected<Json, std::string>> add_local_folder(App app) {
  auto [tx, answer] = rt::oneshot<std::optional<std::string>>();
  // The shell shows the dialog on the main thread and sends its answer once.
  app.shell->pick_folder(shell::FileDialog{"Add a folder", std::nullopt, {}}, std::move(tx));
  auto picked = co_await answer.recv();
  std::optional<std::string> folder = QB_CO_TRY(picked);
  if (!folder) co_return Json(page_text(AddFolderOutcome::Cancelled));

  FolderStore& store = *app.state->folder_store;
  AddFolderOutcome outcome = add_to_list(store, *folder);
  if (outcome == AddFolderOutcome::Added) save_folders(store);
  log::get(targets::commands)->info("[folders] add {} -> {}", text::to_valid_utf8(*folder), log_name(outcome));
  co_return Json(page_text(outcome));
}

std::expected<Json, std::string> remove_local_folder(const App& app, std::string text) {
  FolderStore& store = *app.state->folder_store;
  // The path as the library carried it; text that names no path matches no folder.
  if (auto path = path_from_page(text)) {
    store.list.with([&](std::vector<std::string>& list) {
      std::erase_if(list, [&](const std::string& entry) { return same_folder(entry, *path); });
    });
  }
  // Written also when nothing matched: the file then says what the list says.
  save_folders(store);
  return Json(nullptr);
}

}  // namespace qb::documents
