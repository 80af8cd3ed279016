#pragma once
// The user's local folders: the same-folder rule, folders.json and the two page commands
// that change the list.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "runtime/task.hpp"

namespace qb::documents {

using Json = shell::Json;

// The path split as a path library splits it: a leading "/" is a root component, empty and
// "." components are dropped (but a "." that begins a relative path), ".." stays.
std::vector<std::string_view> path_components(std::string_view path);
// Two paths name the same folder when their component lists are equal, byte for byte;
// nothing is resolved against the disk.
bool same_folder(std::string_view a, std::string_view b);
// The last component when it is a name (not a root, "." or ".."); else the whole path.
std::string_view display_name(std::string_view path);

enum class AddFolderOutcome { Added, AlreadyPresent, Cancelled };
const char* page_text(AddFolderOutcome outcome);  // "added", "already-present", "cancelled"
const char* log_name(AddFolderOutcome outcome);   // "Added", "AlreadyPresent", "Cancelled"

// folders.json, byte for byte: "[", each path as "\n  " (",\n  " after the first) and a JSON
// string, "\n" when there was one, "]". Invalid UTF-8 in a path becomes U+FFFD.
std::string folders_json(const std::vector<std::string>& paths);
// Any JSON array of strings, with any white space; otherwise the reader's message.
std::expected<std::vector<std::string>, std::string> parse_folders_json(std::string_view text);

// Writes the list to store_path (nothing while it is unset); failures are only logged.
void save_folders(FolderStore& store);
// Restores the list from data_dir/folders.json and sets store_path, whatever the file holds.
void load_folders(FolderStore& store, const std::filesystem::path& data_dir);

// Page commands.
rt::Task<std::expected<Json, std::string>> add_local_folder(App app);
std::expected<Json, std::string> remove_local_folder(const App& app, std::string path);

}  // namespace qb::documents
