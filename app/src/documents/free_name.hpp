#pragma once
// Names of files written into the Downloads folder: a page's name cleaned so it stays in
// the folder, and the numbered names tried when it is taken.
#include <optional>
#include <string>
#include <string_view>

namespace qb::documents {

inline constexpr int kMaxNumberedName = 999;

// Every "/", "\", control character and bidirectional formatting character removed, and the
// dots and white space it begins with; what is left empty becomes "download". So the name
// stays in the folder, is the name the user sees, and never names a hidden start-up file.
std::string clean_download_name(std::string_view filename);

// The stem and the extension of a file name: the extension follows its last "."; a name
// whose only "." is its first character has none; a name ending in "." has an empty one.
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};
NameParts split_name(const std::string& name);

// "{stem} ({n}){.extension}": report.pdf gives "report (1).pdf", notes gives "notes (1)".
std::string numbered_name(const NameParts& parts, int n);

}  // namespace qb::documents
