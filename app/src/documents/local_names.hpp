#pragma once
// How local paths are named to pages and dialogs: the file's own name, never its folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qb::documents {

// The path's last component when it is a file's plain name: a path that ends in "/", ".",
// ".." or is only a root names a folder and has none. Invalid UTF-8 is replaced.
std::optional<std::string> file_name_of(const std::filesystem::path& path);

// A file address as a local path; nothing for other addresses.
std::optional<std::string> file_uri_to_path(const std::string& uri);

// A file dialog's answer as a local path: an absolute path stays as it is, a file address
// becomes its path, and anything else is no local file.
std::optional<std::string> local_path_from_answer(const std::string& answer);

// A local path as pages carry it. A path that is valid UTF-8 is itself. Any other path, which
// as text would lose its bytes and name no file, is carried as its file address: "file://",
// then the path with "%" and each byte of every invalid sequence written as "%XX" (upper-case
// hexadecimal), as file managers carry such names. No path as listed begins so.
std::string path_for_page(std::string_view path);

// The local path a page's text stands for: a carried file address gives back its bytes; any
// other text is the path as written. Nothing for text with a NUL, which would cut the path
// short where the system reads it ("notes.txt\0.pdf" is no PDF).
std::optional<std::string> path_from_page(std::string_view text);

}  // namespace qb::documents
