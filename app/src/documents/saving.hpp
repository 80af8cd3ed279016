#pragma once
// Writing documents from the service to disk: back over the local file they were opened
// from, to a place the user picks, or into the Downloads folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "documents/opening.hpp"

namespace qb::documents {

// The saved-file notice in the window "main" after a write; never fails towards the caller.
void show_saved_toast(const App& app, const std::filesystem::path& path, std::size_t size);
// The script that shows it: the payload {"name","path","size"} with every text as an
// escaped string literal, so no name or path can leave its string.
std::string saved_toast_script(const std::filesystem::path& path, std::size_t size);

// Page commands.
rt::Task<Answer> mirror_save_to_disk(App app, std::string uuid);
rt::Task<Answer> save_as_for_uuid(App app, std::string uuid);
rt::Task<Answer> save_downloaded_file(App app, std::string filename, std::vector<std::uint8_t> bytes);

}  // namespace qb::documents
