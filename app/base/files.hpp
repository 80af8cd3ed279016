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

// Removes the temporary files that interrupted replacements left in `dir`: those of our name
// pattern that were last written before this process started (a save of this run may be
// writing one right now) and that no writer holds (one of another process may be, too).
void remove_stale_temps(const std::filesystem::path& dir);

// Reads the whole file into one buffer sized by fstat (files that grow while read, and
// files whose size fstat does not know, are read to their end).
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);
std::expected<std::string, std::string> read_whole_fd(int fd);

// Writes all of `bytes` to `fd`, retrying on EINTR and short writes; the errno on failure.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Which file: its device and inode, whatever names it has.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// What a path named at one moment: the file, links followed, and whether the path itself was
// a symbolic link.
struct NamedFile {
  FileId id;
  bool through_link = false;
};

// What `path` names now; the errno when it names no file that can be reached.
std::expected<NamedFile, int> named_file(const std::filesystem::path& path);
// What `path` names, the file taken from `fd`, which was opened through it.
std::expected<NamedFile, std::string> named_file(const std::filesystem::path& path, int fd);

// Why a replacement or creation failed, with its errno. Whatever the step, the target is as
// it was and no temporary file is left.
struct WriteError {
  enum class Step {
    creating,  // no temporary file could be made beside the target: nothing was written
    writing,   // writing, flushing or closing the temporary file failed
    placing,   // the finished temporary file could not be renamed or linked into place
    changed,   // the target is no longer the file it had to be (code: 0, or what lstat said)
  };
  Step step = Step::creating;
  int code = 0;

  std::string text() const { return os_error(code); }
  // The name was taken (create_new_file never replaces it).
  bool name_taken() const;
  // The file system makes no hard links (FAT, exFAT, some network shares), so create_new_file
  // could not put its file in place.
  bool no_links() const;
};

struct ReplaceOptions {
  // The new file's permission bits; without them the target's, else 0666 less the umask.
  std::optional<mode_t> mode;
  // The file the target must still be when the new one is renamed over it; without it,
  // whatever is at the target's name (or nothing) is replaced.
  std::optional<FileId> expected;
};

// Replaces `target` whole: writes a temporary file beside it, flushes it and renames it over
// the target, so a crash, a full disk or a folder that takes no new file never leaves a
// half-written one. The temporary file's name is short and fixed in length, so any valid
// target name can be replaced. The new file's identity on success.
std::expected<FileId, WriteError> atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                                                 ReplaceOptions options = {});

// Creates `target` with `bytes` without ever replacing anything at that path (the same
// temporary-then-link steps); fails with name_taken() when the name is taken, and with
// no_links() (nothing created) where the file system cannot link.
std::expected<void, WriteError> create_new_file(const std::filesystem::path& target, std::string_view bytes,
                                                mode_t mode = 0666);

}  // namespace qb::files
