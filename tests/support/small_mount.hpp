#pragma once
// A small file system of one test's own: a tmpfs mounted on a private folder, with the size,
// inode count or read-only flag the test asks for, so that a disk that is full, has no inode
// left or takes no writes is real rather than pretended. Mounting needs root; where it cannot
// be made, mounted() is false and error() says why.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "private_dir.hpp"

namespace qb::testing {

class SmallMount {
 public:
  // `options` as mount(8) takes them for tmpfs: "size=64k,nr_inodes=8".
  explicit SmallMount(const std::string& options) : dir_("qb-mount") {
    if (::mount("qb-test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::string("mount tmpfs: ") + std::strerror(errno);
  }
  ~SmallMount() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallMount(const SmallMount&) = delete;
  SmallMount& operator=(const SmallMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return dir_.path(); }

  // Changes the mounted file system's options in place ("size=1m", "ro", "rw"); its files stay.
  bool remount(const std::string& options, bool read_only = false) {
    unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    return ::mount("qb-test", dir_.path().c_str(), "tmpfs", flags, options.c_str()) == 0;
  }

 private:
  PrivateDir dir_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace qb::testing
