#pragma once
// File primitives: whole-file reads, atomic replacement, descriptor ownership, OS-error text.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qb::files {

// "{strerror} (os error {code})": the one way an OS failure is told.
std::string os_error(int code);

// Owns one descriptor; closes it once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now; the OS error of the close, if any.
  std::expected<void, std::string> close();

 private:
  int fd_ = -1;
};

// Opens `path` for reading only when it is a regular file (symbolic links followed). The open
// never blocks, so a FIFO or a device is refused at once instead of wedging the thread.
std::expected<Fd, std::string> open_regular(const std::filesystem::path& path);
// open_regular, then the whole file.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path);

// The bound on a state file of ours: far above what a real one holds, far below what would
// hurt to hold in memory.
inline constexpr std::size_t kMaxStateFile = 32u << 20;

// A small state file of ours, whole: nullopt when nothing is at the path; an error when it is
// not a regular file (refused at once, never waited on), longer than `max_bytes`, or unreadable.
std::expected<std::optional<std::string>, std::string> read_state_file(const std::filesystem::path& path,
                                                                       std::size_t max_bytes = kMaxStateFile);

// Removes the temporary files that an interrupted replacement of `dir/name` left behind. With
// `only_before_this_run`, only those last written before this process started: a save of this
// run may be writing one right now.
void remove_stale_temps(const std::filesystem::path& dir, std::string_view name, bool only_before_this_run = false);

// Reads the whole file into one buffer sized by fstat (files that grow while read, and
// files whose size fstat does not know, are read to their end).
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);
std::expected<std::string, std::string> read_whole_fd(int fd);

// Writes all of `bytes` to `fd`, retrying on EINTR and short writes.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Why a replacement failed: the temporary file could not be created (nothing was written),
// or writing, flushing or renaming it failed. `no_links`: the file system makes no hard links
// (FAT, exFAT, some network shares), so create_new_file could not put its file in place.
struct WriteError {
  bool creating = false;
  std::string text;
  bool no_links = false;
};

// Replaces `target` whole: writes a temporary file beside it, flushes it and renames it over
// the target, so a crash never leaves a half-written file. The new file gets `mode` when one
// is given, else the target's permission bits when it exists, else 0666 less the umask.
std::expected<void, WriteError> atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                                               std::optional<mode_t> mode = std::nullopt);

// Creates `target` with `bytes` without ever replacing anything at that path (the same
// temporary-then-link steps); fails with EEXIST's text when the name is taken, and with
// `no_links` (nothing created) where the file system cannot link.
std::expected<void, WriteError> create_new_file(const std::filesystem::path& target, std::string_view bytes,
                                                mode_t mode = 0666);

// True when the OS error text of create_new_file means the name was taken.
bool is_name_taken(const WriteError& error);

}  // namespace qb::files
