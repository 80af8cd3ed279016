#pragma once
// Writing documents to disk, whole and in one step. Blocking: callers run these on the
// blocking pool.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/files.hpp"

namespace qb::documents {

// Makes the file at `path` hold exactly `bytes`: written beside it and renamed over it,
// keeping its permission bits, so a failed write leaves the old content; a missing file is
// created. A symbolic link is written through, not replaced. Writes of one file by
// overlapping calls run one after the other. On failure, the system's description.
std::expected<void, std::string> replace_document(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` holding `bytes` without ever replacing anything there, also what appeared
// after the name was chosen (files::is_name_taken tells that case).
std::expected<void, files::WriteError> create_document(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qb::documents
