#pragma once
// Moves the test process into a folder for one scope and back out again, for code that reads
// the process's working directory.
#include <filesystem>

namespace qb::testing {

class WorkingDir {
 public:
  explicit WorkingDir(const std::filesystem::path& dir) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDir() {
    std::error_code ignored;
    std::filesystem::current_path(before_, ignored);
  }
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;

 private:
  std::filesystem::path before_;
};

}  // namespace qb::testing
