// One folder's PDFs, read from the disk on every call; nothing is cached.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "documents/folders.hpp"
#include "documents/library.hpp"
#include "documents/local_names.hpp"

namespace qb::documents {
namespace {

// The part after the last "." of the name, when that "." is not the name's first character.
bool has_pdf_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return text::iequals_ascii(name.substr(dot + 1), "pdf");
}

// The size an entry reports itself (a link its own length) when the name, links followed,
// is a regular file; nothing otherwise. One status call for a plain file, two for a link.
std::optional<std::uint64_t> regular_file_size(int dir_fd, const char* name) {
  struct stat own{};
  bool have_own = ::fstatat(dir_fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0;
  if (have_own && S_ISREG(own.st_mode)) return static_cast<std::uint64_t>(own.st_size);
  if (have_own && !S_ISLNK(own.st_mode)) return std::nullopt;
  struct stat target{};
  if (::fstatat(dir_fd, name, &target, 0) != 0 || !S_ISREG(target.st_mode)) return std::nullopt;
  return have_own ? static_cast<std::uint64_t>(own.st_size) : 0;
}

std::string with_slash(std::string_view folder) {
  std::string out(folder);
  if (!out.ends_with('/')) out.push_back('/');
  return out;
}

struct CloseDir {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

ListedFolder list_folder(std::string_view folder_path) {
  ListedFolder folder;
  // Paths as pages carry them, so that what is listed can be opened; names as text to read.
  folder.path = path_for_page(folder_path);
  folder.joined = with_slash(folder_path);
  folder.name = text::to_valid_utf8(display_name(folder_path));
  std::string dir_path(folder_path);
  std::unique_ptr<DIR, CloseDir> dir(::opendir(dir_path.c_str()));
  if (!dir) {
    log::get(targets::folders)->warn("[folders] cannot read {}: {}", text::to_valid_utf8(folder_path),
                                     files::os_error(errno));
    folder.missing = true;
    return folder;
  }
  const bool folder_is_text = text::is_valid_utf8(folder_path);
  const int dir_fd = ::dirfd(dir.get());
  // An entry that cannot be read ends nothing: readdir reports it only by stopping.
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    // The name test costs nothing, so it runs before the status call; the outcome is the same.
    if (name == "." || name == ".." || !has_pdf_extension(name)) continue;
    auto size = regular_file_size(dir_fd, entry->d_name);
    if (!size) continue;
    ListedFile& file = folder.files.emplace_back();
    file.size = *size;
    if (folder_is_text && text::is_valid_utf8(name)) {
      file.name = name;
    } else {
      file.name = text::to_valid_utf8(name);
      file.page_path = std::make_unique<std::string>(path_for_page(folder.joined + std::string(name)));
    }
  }
  sort_by_lower_name(folder.files);
  return folder;
}

const std::string& page_path(const ListedFolder& folder, const ListedFile& file, std::string& scratch) {
  if (file.page_path) return *file.page_path;
  return scratch.assign(folder.joined).append(file.name);
}

}  // namespace qb::documents
