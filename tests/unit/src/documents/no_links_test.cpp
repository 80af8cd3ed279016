// Downloads into a folder whose file system makes no hard links (FAT, exFAT, some network
// shares): the file is created exclusively in place, under the same free-name rule, and
// nothing is ever replaced.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>

#include "case_name.hpp"
#include "documents/saving.hpp"
#include "io_fixture.hpp"

namespace {

// Set by a test to make every link() of this process fail with this errno, as such a file
// system answers; 0 passes through to the system's link().
std::atomic<int> g_link_errno{0};

}  // namespace

// Stands in for the C library's link() in this test program only.
extern "C" int link(const char* from, const char* to) {
  if (int code = g_link_errno.load()) {
    errno = code;
    return -1;
  }
  using Link = int (*)(const char*, const char*);
  static Link real = reinterpret_cast<Link>(::dlsym(RTLD_NEXT, "link"));
  return real(from, to);
}

namespace qb::doc_io_test {
namespace {

struct NoLinksCase {
  const char* name;
  int link_errno;
  std::vector<std::string> existing;  // files already in the folder
  std::string written;                // the name saved under; empty when the save fails
  std::string error;                  // the rejection, with {} for the first candidate's path
};

class NoLinks : public DocumentIo, public ::testing::WithParamInterface<NoLinksCase> {
 protected:
  void TearDown() override {
    g_link_errno = 0;
    DocumentIo::TearDown();
  }
};

TEST_P(NoLinks, creates_the_file_in_place_under_the_first_free_name_and_replaces_nothing) {
  const auto& c = GetParam();
  fs::create_directories(downloads);
  for (const auto& name : c.existing) write_file(downloads / name, "old " + name);
  // A dangling link at the first numbered name: creating in place must not write through it.
  fs::create_symlink(dir / "planted.pdf", downloads / "report (2).pdf");
  g_link_errno = c.link_errno;

  std::string bytes = "%PDF new";
  auto answer = run(documents::save_downloaded_file(app, "report.pdf", {bytes.begin(), bytes.end()}));

  std::set<std::string> expected(c.existing.begin(), c.existing.end());
  expected.insert("report (2).pdf");
  if (c.written.empty()) {
    std::string error = c.error;
    error.replace(error.find("{}"), 2, (downloads / "report.pdf").string());
    EXPECT_EQ(error_of(answer), error);
  } else {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json((downloads / c.written).string()));
    EXPECT_EQ(read_file(downloads / c.written), bytes);
    expected.insert(c.written);
  }
  for (const auto& name : c.existing) EXPECT_EQ(read_file(downloads / name), "old " + name) << name;
  EXPECT_EQ(listing(downloads), expected) << "no temporary file, nothing replaced";
  EXPECT_FALSE(fs::exists(dir / "planted.pdf"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoLinks,
    ::testing::Values(
        NoLinksCase{"free_name", EPERM, {}, "report.pdf", ""},
        NoLinksCase{"taken_name_numbered", EPERM, {"report.pdf"}, "report (1).pdf", ""},
        NoLinksCase{"dangling_link_skipped", EPERM, {"report.pdf", "report (1).pdf"}, "report (3).pdf", ""},
        NoLinksCase{"not_supported", EOPNOTSUPP, {"report.pdf"}, "report (1).pdf", ""},
        // Any other failure of link() is the save's failure, as before.
        NoLinksCase{"other_errors_fail", EIO, {}, "", "Could not write {}: Input/output error (os error 5)"}),
    [](const auto& info) { return testing::case_name(info.param.name); });

TEST_F(NoLinks, says_once_that_the_file_is_created_in_place) {
  g_link_errno = EPERM;
  std::string bytes = "%PDF";
  auto answer = run(documents::save_downloaded_file(app, "a.pdf", {bytes.begin(), bytes.end()}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(logs->text().find("[write] the file system of " + (downloads / "a.pdf").string() +
                              " makes no hard links (Operation not permitted (os error 1)); creating the file in place"),
            std::string::npos)
      << logs->text();
}

}  // namespace
}  // namespace qb::doc_io_test
