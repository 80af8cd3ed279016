#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <set>

#include "base/files.hpp"

namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qb-files-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ReadWholeFile, reads_regular_files_and_reports_the_os_text) {
  TempDir dir;
  std::string big(300 * 1024, 'x');
  big[12345] = '\0';
  { std::ofstream(dir.path / "a", std::ios::binary) << big; }
  EXPECT_EQ(qb::files::read_whole_file(dir.path / "a").value(), big);
  { std::ofstream(dir.path / "empty"); }
  EXPECT_EQ(qb::files::read_whole_file(dir.path / "empty").value(), "");
  EXPECT_EQ(qb::files::read_whole_file(dir.path / "missing").error(), "No such file or directory (os error 2)");
}

TEST(AtomicReplace, keeps_the_targets_mode_or_sets_the_given_one_and_leaves_no_temporary) {
  TempDir dir;
  auto target = dir.path / "doc.pdf";
  { std::ofstream(target) << "old"; }
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(qb::files::atomic_replace(target, "new bytes").has_value());
  EXPECT_EQ(qb::files::read_whole_file(target).value(), "new bytes");
  EXPECT_EQ(mode_of(target), 0640u);
  ASSERT_TRUE(qb::files::atomic_replace(dir.path / "secret", "s", 0600).has_value());
  EXPECT_EQ(mode_of(dir.path / "secret"), 0600u);
  EXPECT_EQ(entries(dir.path), 2u);
}

TEST(AtomicReplace, a_folder_that_refuses_the_temporary_leaves_the_target_as_it_was) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  auto target = dir.path / "doc.pdf";
  { std::ofstream(target) << "old"; }
  ::chmod(dir.path.c_str(), 0500);
  auto r = qb::files::atomic_replace(target, "new");
  ::chmod(dir.path.c_str(), 0700);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().creating);
  EXPECT_EQ(qb::files::read_whole_file(target).value(), "old");
}

TEST(CreateNewFile, never_replaces_an_existing_name) {
  TempDir dir;
  auto target = dir.path / "report.pdf";
  ASSERT_TRUE(qb::files::create_new_file(target, "first").has_value());
  auto again = qb::files::create_new_file(target, "second");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(qb::files::is_name_taken(again.error()));
  EXPECT_EQ(qb::files::read_whole_file(target).value(), "first");
  EXPECT_EQ(entries(dir.path), 1u);
}

}  // namespace

namespace {

TEST(OpenRegular, refuses_fifos_devices_and_folders_at_once_and_follows_links_to_files) {
  TempDir dir;
  { std::ofstream(dir.path / "real.pdf") << "%PDF"; }
  ASSERT_EQ(::mkfifo((dir.path / "fifo.pdf").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path / "zero.pdf");
  fs::create_symlink(dir.path / "real.pdf", dir.path / "link.pdf");
  fs::create_directory(dir.path / "folder.pdf");
  struct Row {
    const char* name;
    const char* error;  // nullptr: read
  } rows[] = {{"real.pdf", nullptr},
              {"link.pdf", nullptr},
              {"fifo.pdf", "Not a regular file"},
              {"zero.pdf", "Not a regular file"},
              {"folder.pdf", "Is a directory (os error 21)"},
              {"missing.pdf", "No such file or directory (os error 2)"}};
  for (const auto& row : rows) {
    auto r = qb::files::read_regular_file(dir.path / row.name);
    if (row.error) {
      ASSERT_FALSE(r.has_value()) << row.name;
      EXPECT_EQ(r.error(), row.error) << row.name;
    } else {
      EXPECT_EQ(r.value_or("?"), "%PDF") << row.name;
    }
  }
}

TEST(StaleTemps, only_our_leftovers_beside_the_file_are_removed) {
  TempDir dir;
  for (const char* name : {".cookies.json.Ab12Cd", ".cookies.json.x", "cookies.json", ".folders.json.Ab12Cd", "notes"})
    std::ofstream(dir.path / name) << "x";
  qb::files::remove_stale_temps(dir.path, "cookies.json");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".cookies.json.x", "cookies.json", ".folders.json.Ab12Cd", "notes"}));
}

TEST(StaleTemps, within_a_run_only_those_written_before_it_started_are_removed) {
  TempDir dir;
  for (const char* name : {".a.pdf.Old123", ".a.pdf.New456", "a.pdf"}) std::ofstream(dir.path / name) << "x";
  fs::last_write_time(dir.path / ".a.pdf.Old123", fs::file_time_type::clock::now() - std::chrono::hours(1));
  qb::files::remove_stale_temps(dir.path, "a.pdf", /*only_before_this_run=*/true);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".a.pdf.New456", "a.pdf"})) << "a save of this run may be writing it";
}

TEST(ReadStateFile, reads_small_regular_files_and_refuses_the_rest_at_once) {
  TempDir dir;
  std::ofstream(dir.path / "small.json") << "[]";
  std::ofstream(dir.path / "empty.json");
  std::ofstream(dir.path / "bound.json") << std::string(16, 'x');
  std::ofstream(dir.path / "over.json") << std::string(17, 'x');
  ASSERT_EQ(::mkfifo((dir.path / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path / "zero.json");
  fs::create_symlink(dir.path / "small.json", dir.path / "link.json");
  fs::create_symlink(dir.path / "gone.json", dir.path / "dangling.json");
  struct Row {
    const char* name;
    std::optional<std::string> text;  // nullopt: nothing there
    const char* error = nullptr;
  } rows[] = {{"small.json", "[]"},
              {"empty.json", ""},
              {"bound.json", std::string(16, 'x')},
              {"link.json", "[]"},
              {"missing.json", std::nullopt},
              {"over.json", std::nullopt, "the file is longer than 16 bytes"},
              {"fifo.json", std::nullopt, "Not a regular file"},
              {"zero.json", std::nullopt, "Not a regular file"},
              {"dangling.json", std::nullopt, "No such file or directory (os error 2)"}};
  for (const auto& row : rows) {
    auto r = qb::files::read_state_file(dir.path / row.name, 16);
    if (row.error) {
      ASSERT_FALSE(r.has_value()) << row.name;
      EXPECT_EQ(r.error(), row.error) << row.name;
    } else {
      ASSERT_TRUE(r.has_value()) << row.name << ": " << r.error();
      EXPECT_EQ(*r, row.text) << row.name;
    }
  }
}

}  // namespace
