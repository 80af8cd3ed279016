#pragma once
// Writing documents to disk, whole and in one step. Blocking: callers run these on the
// blocking pool.
//
// A document is only ever written beside its target and renamed over it: where that cannot
// be done (no space, no inode, a folder that takes no new file) the write fails and the
// target keeps every byte it had. Writes of one file by overlapping calls run one after the
// other. Failures are one sentence naming the path.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "state.hpp"

namespace qb::documents {

// Makes the file at `path` hold exactly `bytes`, keeping its permission bits; a missing file
// is created. A symbolic link is written through, not replaced.
std::expected<void, std::string> replace_document(const std::filesystem::path& path, std::string_view bytes);

// Writes a saved document back over the file it was opened from, as replace_document does,
// but only while `file.path` still names that file: when another file or a symbolic link has
// been put at the path since, nothing is written. A path that names nothing any more gets the
// document anew. On success `file` records the new file.
std::expected<void, std::string> write_back(LocalFile& file, std::string_view bytes);

// True when `path` names the file `file` now names (links followed).
bool names_local_file(const std::filesystem::path& path, LocalFile& file);

// Creates `path` holding `bytes` without ever replacing anything there, also what appeared
// after the name was chosen (WriteError::name_taken tells that case).
std::expected<void, files::WriteError> create_document(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qb::documents
