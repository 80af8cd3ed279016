#include "documents/document_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "base/log.hpp"

namespace qb::documents {
namespace {

constexpr std::string_view kNotTheOpenedFile = "it is no longer the file that was opened";

// One mutex per file being written; an entry lives as long as a writer holds it.
class PathLocks {
 public:
  std::shared_ptr<std::mutex> for_path(const std::string& key) {
    std::lock_guard lock(mutex_);
    std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = locks_[key];
    auto held = slot.lock();
    if (!held) {
      held = std::make_shared<std::mutex>();
      slot = held;
    }
    return held;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

PathLocks& path_locks() {
  static PathLocks locks;
  return locks;
}

std::filesystem::path write_target(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  auto resolved = std::filesystem::canonical(path, ec);
  return ec ? path : resolved;
}

std::unexpected<std::string> refused(const std::filesystem::path& path, std::string_view why) {
  std::string text = fmt::format("Nothing was written to {}: {}.", path.string(), why);
  log::get(targets::commands)->warn("[write] {}", text);
  return std::unexpected(std::move(text));
}

std::unexpected<std::string> refused(const std::filesystem::path& path, const files::WriteError& why) {
  using Step = files::WriteError::Step;
  switch (why.step) {
    case Step::creating:
      return refused(path, fmt::format("no temporary file can be made beside it ({})", why.text()));
    case Step::writing:
      return refused(path, fmt::format("its new content could not be written beside it ({})", why.text()));
    case Step::placing:
      return refused(path, fmt::format("its new content could not take its place ({})", why.text()));
    case Step::changed:
      break;
  }
  return refused(path, kNotTheOpenedFile);
}

// Creating a download in place, where the file system cannot link a finished temporary file
// to its name: the name is taken exclusively, and the file is removed again on failure.
std::expected<void, files::WriteError> create_in_place(const std::filesystem::path& path, std::string_view bytes) {
  files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  // The name is where the file is put in place: EEXIST here is a name taken, as from link().
  if (!fd) return std::unexpected(files::WriteError{files::WriteError::Step::placing, errno});
  int code = 0;
  if (auto w = files::write_all(fd.get(), bytes); !w)
    code = w.error();
  else if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
    code = errno;
  if (code == 0) return {};
  ::unlink(path.c_str());
  return std::unexpected(files::WriteError{files::WriteError::Step::writing, code});
}

}  // namespace

std::expected<void, std::string> replace_document(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path target = write_target(path);
  auto guard = path_locks().for_path(target.native());
  std::lock_guard lock(*guard);
  // A save killed half-way left its temporary file here; no one else will ever remove it.
  files::remove_stale_temps(target.parent_path());
  if (auto replaced = files::atomic_replace(target, bytes); !replaced) return refused(path, replaced.error());
  return {};
}

std::expected<void, std::string> write_back(LocalFile& file, std::string_view bytes) {
  const std::filesystem::path& path = file.path;
  std::filesystem::path target = write_target(path);
  auto guard = path_locks().for_path(target.native());
  std::lock_guard lock(*guard);
  const files::NamedFile opened = file.named.snapshot();
  auto now = files::named_file(path);
  struct stat entry{};
  bool nothing_there = !now && now.error() == ENOENT && ::lstat(path.c_str(), &entry) != 0;
  if (!now && !nothing_there) {
    if (now.error() == ENOENT || now.error() == ELOOP) return refused(path, kNotTheOpenedFile);
    return refused(path, fmt::format("it cannot be looked up ({})", files::os_error(now.error())));
  }
  if (now && now->through_link && !opened.through_link)
    return refused(path, "it has become a symbolic link since the file was opened");
  if (now && now->id != opened.id) return refused(path, kNotTheOpenedFile);
  files::remove_stale_temps(target.parent_path());
  // A file removed since it was opened is made again; anything else at the path must still
  // be the opened file when the new one takes its place.
  std::optional<files::FileId> expected;
  if (now) expected = now->id;
  auto replaced = files::atomic_replace(target, bytes, {.expected = expected});
  if (!replaced) return refused(path, replaced.error());
  file.named.with([&](files::NamedFile& named) { named = {*replaced, now && now->through_link}; });
  return {};
}

bool names_local_file(const std::filesystem::path& path, LocalFile& file) {
  auto now = files::named_file(path);
  return now && now->id == file.named.snapshot().id;
}

std::expected<void, files::WriteError> create_document(const std::filesystem::path& path, std::string_view bytes) {
  auto guard = path_locks().for_path(path.native());
  std::lock_guard lock(*guard);
  auto created = files::create_new_file(path, bytes);
  if (created || !created.error().no_links()) return created;
  log::get(targets::commands)
      ->warn("[write] the file system of {} makes no hard links ({}); creating the file in place", path.string(),
             created.error().text());
  return create_in_place(path, bytes);
}

}  // namespace qb::documents
