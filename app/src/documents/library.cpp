// load_library: the local folders and the account's recent documents in one answer. The two
// halves fail apart: a folder that cannot be read is marked missing, a failed account
// request becomes the text in cloudError.
#include "documents/library.hpp"
#include "base/log.hpp"
#include "service/service.hpp"

namespace qb::documents {

rt::Task<std::expected<JsonText, std::string>> load_library(App app) {
  // Scanned from a copy of the list: a scan can be slow, and the main thread's
  // remove_local_folder must never wait for one.
  std::vector<ListedFolder> folders;
  for (const auto& path : app.state->folder_store->list.snapshot()) folders.push_back(list_folder(path));

  if (!is_signed_in(*app.state)) co_return library_text(Json::array(), std::string(kSignedOutText), folders);
  auto documents = co_await service::recent_documents(*app.state->session, kRecentLimit);
  if (!documents) {
    log::get(targets::commands)->warn("[library] could not list account files: {}", documents.error());
    co_return library_text(Json::array(), documents.error(), folders);
  }
  Json cloud = Json::array();
  for (auto& document : *documents) cloud.push_back(std::move(document));
  co_return library_text(cloud, std::nullopt, folders);
}

}  // namespace qb::documents
