#pragma once
// The local paths this run may hand to the system (the default handler, the file manager):
// the files it wrote or registered and the folders of the folder list with their PDFs. A
// page's path is outside input; any other path is refused.
#include <filesystem>
#include <string_view>

#include "state.hpp"

namespace qb::documents {

// A file this run wrote: a "Save As" target or a download.
void remember_written(AppState& state, const std::filesystem::path& path);

// True for a written or registered local file, a folder of the list, or a PDF directly in one.
bool may_hand_to_system(AppState& state, std::string_view path);

}  // namespace qb::documents
