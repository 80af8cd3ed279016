#include "documents/local_names.hpp"

#include "base/text.hpp"
#include "window/system_pdfs.hpp"

namespace qb::documents {

std::optional<std::string> file_name_of(const std::filesystem::path& path) {
  const std::string& text = path.native();
  auto slash = text.rfind('/');
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return text::to_valid_utf8(last);
}

std::optional<std::string> local_path_from_answer(const std::string& answer) {
  // Dialogs answer absolute paths; anything else is an address.
  if (answer.starts_with('/')) return answer;
  return file_uri_to_path(answer);
}

}  // namespace qb::documents
