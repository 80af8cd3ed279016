/*
 * Splits a page's path at its last slash and accepts it only when the name has a "pdf" extension
 * and the parent matches a folder in the store's snapshot.
 */
#include "documents/listed_files.hpp"

#include "base/text.hpp"
#include "documents/folders.hpp"

namespace qb::documents {
namespace {

bool is_pdf_name(std::string_view name) {
  auto dot = name.rfind('.');
  // dot != 0 refuses a bare ".pdf", whose only dot starts the name.
  return dot != std::string_view::npos && dot != 0 && text::iequals_ascii(name.substr(dot + 1), "pdf");
}

}  // namespace

bool is_in_local_folders(FolderStore& store, std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string_view name = path.substr(slash + 1);
  std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  if (!is_pdf_name(name)) return false;
  auto folders = store.list.snapshot();
  for (const auto& folder : folders)
    if (same_folder(folder, parent)) return true;
  return false;
}

}  // namespace qb::documents
