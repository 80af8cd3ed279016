/*
 * Decides which local paths may be handed to the system. Each path is folded lexically, never
 * resolved on disk, then checked in turn against the written set, the registered local files, the
 * folder list, and finally is_in_local_folders. remember_written fills the written set, so a file
 * it writes counts only once it has been recorded there.
 */
#include "documents/known_paths.hpp"

#include "documents/folders.hpp"
#include "documents/listed_files.hpp"

namespace qb::documents {
namespace {

// Compared as text once "." and ".." steps are folded, so "/a/b/../c" names "/a/c".
std::string normal(std::string_view path) { return std::filesystem::path(path).lexically_normal().string(); }

}  // namespace

void remember_written(AppState& state, const std::filesystem::path& path) {
  auto key = normal(path.native());
  state.inner.with([&](AppStateInner& in) { in.written_paths.insert(key); });
}

bool may_hand_to_system(AppState& state, std::string_view path) {
  // Relative paths and paths containing a NUL byte are refused before any lookup.
  if (path.empty() || path.find('\0') != std::string_view::npos || path.front() != '/') return false;
  auto key = normal(path);
  bool known = state.inner.with([&](AppStateInner& in) {
    if (in.written_paths.contains(key)) return true;
    for (const auto& [uuid, local] : in.local_paths)
      if (normal(local->path.native()) == key) return true;
    return false;
  });
  if (known) return true;
  if (!state.folder_store) return false;
  auto folders = state.folder_store->list.snapshot();
  for (const auto& folder : folders)
    if (same_folder(normal(folder), key)) return true;
  return is_in_local_folders(*state.folder_store, key);
}

}  // namespace qb::documents
