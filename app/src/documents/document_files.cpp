#include "documents/document_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "base/try.hpp"
#include "base/log.hpp"

namespace qb::documents {
namespace {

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

// The fallback for a folder that cannot take a temporary file but whose file may be writable.
std::expected<files::Fd, std::string> open_in_place(const std::filesystem::path& path, int flags) {
  files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666));
  if (!fd) return std::unexpected(files::os_error(errno));
  return fd;
}

std::expected<void, std::string> fill(files::Fd fd, std::string_view bytes) {
  QB_TRY(files::write_all(fd.get(), bytes));
  if (::fsync(fd.get()) != 0) return std::unexpected(files::os_error(errno));
  return fd.close();
}

void log_in_place(const std::filesystem::path& path, const files::WriteError& why) {
  auto logger = log::get(targets::commands);
  if (why.no_links)
    logger->warn("[write] the file system of {} makes no hard links ({}); creating the file in place", path.string(),
                 why.text);
  else
    logger->warn("[write] no temporary file beside {}: {}; writing in place", path.string(), why.text);
}

}  // namespace

std::expected<void, std::string> replace_document(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path target = write_target(path);
  auto guard = path_locks().for_path(target.native());
  std::lock_guard lock(*guard);
  // A save killed half-way left its temporary file here; no one else will ever remove it.
  files::remove_stale_temps(target.parent_path(), target.filename().native(), /*only_before_this_run=*/true);
  auto replaced = files::atomic_replace(target, bytes);
  if (replaced) return {};
  if (!replaced.error().creating) return std::unexpected(replaced.error().text);
  log_in_place(target, replaced.error());
  auto fd = QB_TRY(open_in_place(target, O_TRUNC));
  return fill(std::move(fd), bytes);
}

std::expected<void, files::WriteError> create_document(const std::filesystem::path& path, std::string_view bytes) {
  auto guard = path_locks().for_path(path.native());
  std::lock_guard lock(*guard);
  auto created = files::create_new_file(path, bytes);
  if (created || !(created.error().creating || created.error().no_links)) return created;
  log_in_place(path, created.error());
  auto fd = open_in_place(path, O_EXCL);
  if (!fd) return std::unexpected(files::WriteError{false, fd.error()});
  // The file is ours from here: a failed write takes it away again rather than leave a part.
  if (auto written = fill(std::move(*fd), bytes); !written) {
    ::unlink(path.c_str());
    return std::unexpected(files::WriteError{false, written.error()});
  }
  return {};
}

}  // namespace qb::documents
