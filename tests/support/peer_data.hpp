#pragma once
// The shared peer test cases live beside the project, not in it. Where they are required (CI
// sets QB_REQUIRE_PEER_DATA=1), a missing file fails its test; elsewhere the test is skipped
// with a line naming the file.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qb::testing {

inline std::string peer_data_path(const char* name) { return std::string(QB_SHARED_DIR) + "/testdata/" + name; }

inline bool peer_data_required() {
  const char* required = std::getenv("QB_REQUIRE_PEER_DATA");
  return required != nullptr && std::string(required) == "1";
}

}  // namespace qb::testing

// In a test body: returns from it, failed or skipped, when the named peer file is absent.
#define QB_REQUIRE_PEER_FILE(name)                                                                  \
  do {                                                                                            \
    const std::string qb_peer_path = ::qb::testing::peer_data_path(name);                         \
    if (!std::filesystem::exists(qb_peer_path)) {                                                 \
      if (::qb::testing::peer_data_required()) FAIL() << "peer data absent: no " << qb_peer_path; \
      GTEST_SKIP() << "peer data absent: no " << qb_peer_path;                                    \
    }                                                                                             \
  } while (0)
