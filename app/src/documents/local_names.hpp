#pragma once
// How local paths are named to pages and dialogs: the file's own name, never its folder.
#include <filesystem>
#include <optional>
#include <string>

namespace qb::documents {

// The path's last component when it is a file's plain name: a path that ends in "/", ".",
// ".." or is only a root names a folder and has none. Invalid UTF-8 is replaced.
std::optional<std::string> file_name_of(const std::filesystem::path& path);

// A file dialog's answer as a local path: an absolute path stays as it is, a file address
// becomes its path, and anything else is no local file.
std::optional<std::string> local_path_from_answer(const std::string& answer);

}  // namespace qb::documents
