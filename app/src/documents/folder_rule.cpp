// The same-folder rule: folders are compared by their path components, as written.
#include "documents/folders.hpp"

namespace qb::documents {

// Splits on "/" only: empty parts and "." are skipped, while ".." is kept as text. For example,
// "/a//./b/" gives ["/", "a", "b"] and "./x" gives [".", "x"].
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  const bool absolute = path.starts_with('/');
  if (absolute) out.emplace_back("/");
  std::size_t start = 0;
  // The "<=" makes the loop take the part after the last "/"; when start equals the size, that
  // part is empty and skipped.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    // "./a" keeps its leading "." (it says "relative to here"); every other "." says nothing.
    bool leading_dot = part == "." && start == 0 && !absolute;
    if (!part.empty() && (part != "." || leading_dot)) out.push_back(part);
    start = slash + 1;
  }
  return out;
}

// Byte-equal text matches without splitting. "a/b/" matches "a//b", but "./a" does not match "a".
bool same_folder(std::string_view a, std::string_view b) {
  return a == b || path_components(a) == path_components(b);
}

std::string_view display_name(std::string_view path) {
  auto parts = path_components(path);
  // An empty path, "/", "." or a path ending in ".." is shown whole.
  if (parts.empty()) return path;
  std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return path;
  return last;
}

const char* page_text(AddFolderOutcome outcome) {
  switch (outcome) {
    case AddFolderOutcome::Added: return "added";
    case AddFolderOutcome::AlreadyPresent: return "already-present";
    // Cancelled, and any value outside the enum, falls through to the return after the switch.
    case AddFolderOutcome::Cancelled: break;
  }
  return "cancelled";
}

const char* log_name(AddFolderOutcome outcome) {
  switch (outcome) {
    case AddFolderOutcome::Added: return "Added";
    case AddFolderOutcome::AlreadyPresent: return "AlreadyPresent";
    case AddFolderOutcome::Cancelled: break;
  }
  return "Cancelled";
}

}  // namespace qb::documents
