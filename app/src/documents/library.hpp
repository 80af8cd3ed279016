#pragma once
// The library listing of the home page: the PDFs of the local folders and the account's
// recent documents, gathered into one answer.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "runtime/task.hpp"

namespace qb::documents {

using Json = shell::Json;

struct LocalFile {
  std::string path;  // as pages carry it (path_for_page)
  std::string name;  // as text: invalid UTF-8 replaced by U+FFFD
  std::uint64_t size = 0;
};

struct LocalFolder {
  std::string path;  // as pages carry it (path_for_page)
  std::string name;
  std::vector<LocalFile> files;
  bool missing = false;
};

inline constexpr const char* kSignedOutText = "Sign in to see your account files.";
inline constexpr int kRecentLimit = 50;

// The folder's PDFs (regular files, links followed, extension "pdf" in any ASCII case),
// sorted by lower-cased name; `missing` when the folder cannot be listed.
LocalFolder scan_folder(std::string_view folder_path);

// The full Unicode lower-case mapping of UTF-8 text (final sigma included).
std::string unicode_lower(std::string_view text);
// Sorts by unicode_lower(name), comparing bytes; equal keys keep their order.
void sort_by_lower_name(std::vector<LocalFile>& files);

Json to_json(const LocalFolder& folder);
// {"cloud", "cloudError", "folders"} in that order; no error is null.
Json library_json(Json cloud, const std::optional<std::string>& cloud_error, const std::vector<LocalFolder>& folders);

// The page command; it always answers with a library.
rt::Task<std::expected<Json, std::string>> load_library(App app);

}  // namespace qb::documents
