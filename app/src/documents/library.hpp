#pragma once
// The library listing of the home page: the PDFs of the local folders and the account's
// recent documents, gathered into one answer.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "runtime/task.hpp"

namespace qb::documents {

using Json = shell::Json;
using shell::JsonText;

// A folder as listed, kept small for folders of hundreds of thousands of PDFs: a file's path
// is the folder's joined with its name, made only as the answer is written.
struct ListedFile {
  std::string name;  // as text
  std::uint64_t size = 0;
  // The path as pages carry it, only where it is not the folder's path joined with `name`
  // (a name or folder that is not valid UTF-8).
  std::unique_ptr<std::string> page_path;
};
struct ListedFolder {
  std::string path;    // as pages carry it
  std::string joined;  // the folder's path as given, with one "/" at its end
  std::string name;
  std::vector<ListedFile> files;  // sorted
  bool missing = false;
};

inline constexpr const char* kSignedOutText = "Sign in to see your account files.";
inline constexpr int kRecentLimit = 50;

// The folder's PDFs (regular files, links followed, extension "pdf" in any ASCII case),
// sorted by lower-cased name; `missing` when the folder cannot be listed.
ListedFolder list_folder(std::string_view folder_path);
// The path of `file` as pages carry it: its own, or the folder's joined with its name,
// written into `scratch`.
const std::string& page_path(const ListedFolder& folder, const ListedFile& file, std::string& scratch);

// The full Unicode lower-case mapping of UTF-8 text (final sigma included).
std::string unicode_lower(std::string_view text);
// Whether `a` lower-cased comes before `b` lower-cased, comparing bytes.
bool lower_name_less(std::string_view a, std::string_view b);
// Sorts by lower-cased name; equal names keep their order.
void sort_by_lower_name(std::vector<ListedFile>& files);

// {"cloud", "cloudError", "folders"} in that order, written out as JSON text; no error is
// null. The folders' files are written straight from the listing, never built as values.
JsonText library_text(const Json& cloud, const std::optional<std::string>& cloud_error,
                      const std::vector<ListedFolder>& folders);

// The page command; it always answers with a library.
rt::Task<std::expected<JsonText, std::string>> load_library(App app);

}  // namespace qb::documents
