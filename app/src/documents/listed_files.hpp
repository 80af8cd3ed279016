#pragma once
// The local files a page may name: the PDFs the home page lists, those directly inside one
// of the user's local folders. A page's path is outside input and reaches no other file.
#include <string_view>

#include "state.hpp"

namespace qb::documents {

// True when `path` is a folder of the list joined with a PDF's name (extension "pdf" in any
// case). Compared as written, like the folders themselves: ".." does not climb out.
bool is_in_local_folders(FolderStore& store, std::string_view path);

}  // namespace qb::documents
