#include "base/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <vector>

#include "base/slices.hpp"
#include "base/try.hpp"

namespace qb::files {
namespace {

std::unexpected<WriteError> write_error(WriteError::Step step, int code) {
  return std::unexpected(WriteError{step, code});
}

// When this process started, read from the clock the kernel stamps file times with (the coarse
// one: a file written just after start may otherwise look older): temporary files older than
// this are no save's of this run.
const timespec kThisRunStarted = [] {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}();

bool before_this_run(const timespec& t) {
  return t.tv_sec < kThisRunStarted.tv_sec || (t.tv_sec == kThisRunStarted.tv_sec && t.tv_nsec < kThisRunStarted.tv_nsec);
}

// link() errors of file systems that have no hard links at all.
bool means_no_links(int code) { return code == EPERM || code == EOPNOTSUPP || code == ENOTSUP || code == ENOSYS; }

mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

FileId id_of(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

// Temporary files get one short name pattern, whatever the target's name: a name made from
// the target's would be too long for a target whose own name is near the file system's limit.
constexpr std::string_view kTempPrefix = ".quillbox-";
constexpr std::size_t kTempRandom = 6;  // mkstemp's XXXXXX

bool is_temp_name(std::string_view name) {
  return name.size() == kTempPrefix.size() + kTempRandom && name.starts_with(kTempPrefix);
}

// A temporary file beside the target. Its writer holds a lock on it while it lives, so a
// sweep of stale ones can tell a live save's file from a killed one's: the kernel drops the
// lock when the process dies.
struct Temp {
  std::string path;
  Fd fd;
};

std::expected<Temp, int> make_temp(const std::filesystem::path& target) {
  Temp temp;
  temp.path = (target.parent_path() / (std::string(kTempPrefix) + std::string(kTempRandom, 'X'))).string();
  int fd = ::mkostemp(temp.path.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  temp.fd = Fd(fd);
  ::flock(fd, LOCK_EX | LOCK_NB);
  return temp;
}

// Writes, sets the mode and flushes the temporary file; the new file's identity. Removes it
// on failure.
std::expected<FileId, WriteError> fill_temp(Temp& temp, std::string_view bytes, mode_t mode) {
  auto fail = [&](int code) {
    ::unlink(temp.path.c_str());
    return write_error(WriteError::Step::writing, code);
  };
  if (::fchmod(temp.fd.get(), mode) != 0) return fail(errno);
  if (auto w = write_all(temp.fd.get(), bytes); !w) return fail(w.error());
  if (::fsync(temp.fd.get()) != 0) return fail(errno);
  struct stat st{};
  if (::fstat(temp.fd.get(), &st) != 0) return fail(errno);
  return id_of(st);
}

// Closes the filled temporary file; a close can report a failed write-back of its pages.
std::expected<void, WriteError> close_temp(Temp& temp) {
  if (::close(temp.fd.release()) != 0) {
    int code = errno;
    ::unlink(temp.path.c_str());
    return write_error(WriteError::Step::writing, code);
  }
  return {};
}

// Whether `target` is still the file `expected`, itself and not a link to it.
std::expected<void, WriteError> still_the_file(const std::filesystem::path& target, FileId expected) {
  struct stat st{};
  if (::lstat(target.c_str(), &st) != 0) return write_error(WriteError::Step::changed, errno);
  if (S_ISLNK(st.st_mode) || id_of(st) != expected) return write_error(WriteError::Step::changed, 0);
  return {};
}

}  // namespace

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> Fd::close() {
  int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

std::expected<std::string, std::string> read_whole_fd(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  std::string bytes;
  std::size_t expected = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  bytes.resize(expected > 0 ? expected : 64 * 1024);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() + std::max<std::size_t>(bytes.size() / 2, 64 * 1024));
    ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    // A regular file read up to its known size needs no further read to find its end
    // unless it grew meanwhile.
    if (expected > 0 && used == expected) {
      char probe;
      ssize_t more = ::read(fd, &probe, 1);
      if (more == 0) break;
      if (more < 0 && errno != EINTR) return std::unexpected(os_error(errno));
      if (more == 1) {
        bytes.resize(bytes.size() + 64 * 1024);
        bytes[used++] = probe;
      }
      expected = 0;
    }
  }
  bytes.resize(used);
  return bytes;
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error(errno));
  return read_whole_fd(fd.get());
}

std::expected<Fd, std::string> open_regular(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(os_error(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Not a regular file"));
  return fd;
}

namespace {

// Most of a large read into a fresh buffer is the kernel faulting its pages in, and that
// spreads over cores: a big file is read as slices of the one buffer, each by its own thread.
constexpr std::size_t kSlicedReadFrom = 16u << 20;
constexpr std::size_t kReadSlices = 4;

// Reads up to `n` bytes at `offset`; fewer only at the end of the file. An errno on failure.
std::expected<std::size_t, int> pread_full(int fd, char* out, std::size_t n, off_t offset) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, out + done, n - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// The whole regular file whose size fstat gave as `size`, the buffer sized once and never
// zero-filled. A file that shrank meanwhile ends at the first slice that came up short; one
// that grew is read on to its end.
std::expected<std::string, std::string> read_in_slices(int fd, std::size_t size) {
  int error = 0;
  std::string bytes;
  bytes.resize_and_overwrite(size, [&](char* out, std::size_t n) {
    const std::size_t per = (n + kReadSlices - 1) / kReadSlices;
    std::expected<std::size_t, int> got[kReadSlices];
    auto read_slice = [&](std::size_t i) {
      std::size_t at = i * per;
      got[i] = pread_full(fd, out + at, std::min(per, n - at), static_cast<off_t>(at));
    };
    run_in_slices(kReadSlices, read_slice);
    std::size_t used = 0;
    for (std::size_t i = 0; i < kReadSlices; ++i) {
      if (!got[i]) {
        error = got[i].error();
        return std::size_t{0};
      }
      used += *got[i];
      if (*got[i] < std::min(per, n - i * per)) break;
    }
    return used;
  });
  if (error != 0) return std::unexpected(os_error(error));
  if (bytes.size() < size) return bytes;
  char block[64 * 1024];
  for (;;) {
    auto more = pread_full(fd, block, sizeof block, static_cast<off_t>(bytes.size()));
    if (!more) return std::unexpected(os_error(more.error()));
    bytes.append(block, *more);
    if (*more < sizeof block) return bytes;
  }
}

}  // namespace

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path) {
  auto fd = QB_TRY(open_regular(path));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size >= kSlicedReadFrom) return read_in_slices(fd.get(), size);
  return read_whole_fd(fd.get());
}

std::expected<std::optional<std::string>, std::string> read_state_file(const std::filesystem::path& path,
                                                                       std::size_t max_bytes) {
  auto fd = open_regular(path);
  if (!fd) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
    return std::unexpected(fd.error());
  }
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(os_error(errno));
  auto too_long = [&] { return std::unexpected(fmt::format("the file is longer than {} bytes", max_bytes)); };
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_long();
  // Sized by fstat plus one byte, so that a file that grew meanwhile is seen and read on, up
  // to one byte past the bound.
  std::string bytes;
  std::size_t used = 0;
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    auto got = pread_full(fd->get(), bytes.data() + used, bytes.size() - used, static_cast<off_t>(used));
    if (!got) return std::unexpected(os_error(got.error()));
    used += *got;
    if (used > max_bytes) return too_long();
    if (used < bytes.size()) break;
    bytes.resize(std::min(max_bytes + 1, bytes.size() + (64u << 10)));
  }
  bytes.resize(used);
  return bytes;
}

void remove_stale_temps(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!is_temp_name(entry.path().filename().native())) continue;
    Fd fd(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !before_this_run(st.st_mtim)) continue;
    // A writer that is alive holds the lock.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlink(entry.path().c_str());
  }
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<NamedFile, int> named_file(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
  NamedFile named{id_of(st), S_ISLNK(st.st_mode)};
  if (!named.through_link) return named;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  named.id = id_of(st);
  return named;
}

std::expected<NamedFile, std::string> named_file(const std::filesystem::path& path, int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  NamedFile named{id_of(st), false};
  named.through_link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  return named;
}

bool WriteError::name_taken() const { return step == Step::placing && code == EEXIST; }

bool WriteError::no_links() const { return step == Step::placing && means_no_links(code); }

std::expected<FileId, WriteError> atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                                                 ReplaceOptions options) {
  if (options.expected) QB_TRY(still_the_file(target, *options.expected));
  auto temp = make_temp(target);
  if (!temp) return write_error(WriteError::Step::creating, temp.error());
  mode_t bits = options.mode.value_or(0666 & ~current_umask());
  struct stat existing{};
  if (!options.mode && ::stat(target.c_str(), &existing) == 0) bits = existing.st_mode & 07777;
  auto filled = QB_TRY(fill_temp(*temp, bytes, bits));
  QB_TRY(close_temp(*temp));
  // Looked at again last: the target may have been swapped while the new bytes were written.
  if (options.expected) {
    if (auto same = still_the_file(target, *options.expected); !same) {
      ::unlink(temp->path.c_str());
      return std::unexpected(same.error());
    }
  }
  if (::rename(temp->path.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(temp->path.c_str());
    return write_error(WriteError::Step::placing, code);
  }
  return filled;
}

std::expected<void, WriteError> create_new_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  auto temp = make_temp(target);
  if (!temp) return write_error(WriteError::Step::creating, temp.error());
  QB_TRY(fill_temp(*temp, bytes, mode & ~current_umask()));
  QB_TRY(close_temp(*temp));
  // link() fails with EEXIST rather than replacing a file that appeared meanwhile.
  int linked = ::link(temp->path.c_str(), target.c_str());
  int code = errno;
  ::unlink(temp->path.c_str());
  if (linked != 0) return write_error(WriteError::Step::placing, code);
  return {};
}

}  // namespace qb::files
