/*
 * Exercises the qb::files helpers against a real scratch folder: whole-file and size-bounded
 * reads, atomic replacement, exclusive creation, refusal of non-regular files and the sweep of
 * leftover temporaries. Each test makes a TempDir, builds fixtures with std::ofstream or POSIX
 * calls, calls one helper and then checks both its result or error and what is left on disk. Many
 * tests count folder entries at the end, so a temporary file the helper failed to remove shows up
 * as one entry too many. Errors are compared as exact strings, so the checks depend on the
 * helpers' "text (os error N)" wording.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <set>

#include "base/files.hpp"

namespace {

namespace fs = std::filesystem;

// Scratch folder with a unique name; its destructor removes the whole tree, so fixtures go away
// even when an ASSERT leaves the test early.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp needs a template ending in six X's and rewrites them in place, so it gets the
    // string's writable buffer rather than a temporary path.
    std::string t = (fs::temp_directory_path() / "qb-files-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Keeps only the permission bits, including setuid, setgid and sticky, and drops the file-type
// bits, so a regular file made 0640 compares equal to 0640.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Counts the folder's direct entries only; directory_iterator never yields "." or "..".
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The large buffer with a NUL byte in the middle checks that the read neither stops at a NUL nor
// returns only part of a file spanning many pages.
TEST(ReadWholeFile, reads_regular_files_and_reports_the_os_text) {
  TempDir dir;
  std::string big(300 * 1024, 'x');
  big[12345] = '\0';
  { std::ofstream(dir.path / "a", std::ios::binary) << big; }
  EXPECT_EQ(qb::files::read_whole_file(dir.path / "a").value(), big);
  { std::ofstream(dir.path / "empty"); }
  EXPECT_EQ(qb::files::read_whole_file(dir.path / "empty").value(), "");
  // A missing file is an error, not an empty result: the text is the OS message followed by its
  // errno number.
  EXPECT_EQ(qb::files::read_whole_file(dir.path / "missing").error(), "No such file or directory (os error 2)");
}

TEST(AtomicReplace, keeps_the_targets_mode_or_sets_the_given_one_and_leaves_no_temporary) {
  TempDir dir;
  auto target = dir.path / "doc.pdf";
  { std::ofstream(target) << "old"; }
  ::chmod(target.c_str(), 0640);
  // Replacing an existing file with no options keeps its 0640 mode instead of using the default
  // for new files.
  ASSERT_TRUE(qb::files::atomic_replace(target, "new bytes").has_value());
  EXPECT_EQ(qb::files::read_whole_file(target).value(), "new bytes");
  EXPECT_EQ(mode_of(target), 0640u);
  // For a name that does not exist yet, the mode comes from the options; the two remaining entries
  // show that neither call left a temporary behind.
  ASSERT_TRUE(qb::files::atomic_replace(dir.path / "secret", "s", {.mode = 0600}).has_value());
  EXPECT_EQ(mode_of(dir.path / "secret"), 0600u);
  EXPECT_EQ(entries(dir.path), 2u);
}

// Run as root, the test acts as an unprivileged user meanwhile, so that the folder's bits hold.
TEST(AtomicReplace, a_folder_that_refuses_the_temporary_leaves_the_target_as_it_was) {
  TempDir dir;
  auto target = dir.path / "doc.pdf";
  { std::ofstream(target) << "old"; }
  // The target gets this owner so that, after the switch below, the effective user owns the file
  // but still cannot create anything in the 0555 folder.
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown(target.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
  ::chmod(dir.path.c_str(), 0555);
  // Root ignores permission bits, so only a switched effective uid makes the read-only folder
  // refuse the temporary; a non-root run is refused by the bits alone.
  bool switched = ::geteuid() == 0 && ::seteuid(kNobody) == 0;
  auto r = qb::files::atomic_replace(target, "new");
  // Root is restored before any ASSERT can leave the test, so a failed check never leaves the
  // process running unprivileged.
  if (switched) { ASSERT_EQ(::seteuid(0), 0); }
  ::chmod(dir.path.c_str(), 0700);
  ASSERT_FALSE(r.has_value());
  // The failure is reported at the step that creates the temporary, with the errno from open, and
  // the single entry shows that nothing new was left.
  EXPECT_EQ(r.error().step, qb::files::WriteError::Step::creating);
  EXPECT_EQ(r.error().code, EACCES);
  EXPECT_EQ(qb::files::read_whole_file(target).value(), "old");
  EXPECT_EQ(entries(dir.path), 1u);
}

// The temporary file's name does not grow with the target's: a name at the file system's
// limit is replaced and created like any other.
TEST(AtomicReplace, names_of_every_valid_length_are_replaced_and_created) {
  TempDir dir;
  // Each length goes through both create_new_file and atomic_replace; the folder must be empty
  // after each removal, so no temporary is left at any length.
  for (std::size_t length : {1u, 200u, 247u, 248u, 254u, 255u}) {
    std::string name(length, 'n');
    auto target = dir.path / name;
    ASSERT_TRUE(qb::files::create_new_file(target, "first").has_value()) << length;
    auto replaced = qb::files::atomic_replace(target, "second");
    ASSERT_TRUE(replaced.has_value()) << length << ": " << replaced.error().text();
    EXPECT_EQ(qb::files::read_whole_file(target).value(), "second") << length;
    // The value returned by atomic_replace is the identity of the new file, and it matches what
    // named_file later reports for the same path.
    EXPECT_EQ(qb::files::named_file(target).value().id, *replaced) << "the new file's identity";
    fs::remove(target);
    EXPECT_EQ(entries(dir.path), 0u) << length;
  }
}

TEST(AtomicReplace, refuses_a_target_that_is_no_longer_the_expected_file) {
  TempDir dir;
  auto target = dir.path / "doc.pdf", other = dir.path / "other.pdf";
  { std::ofstream(target) << "old"; }
  { std::ofstream(other) << "other"; }
  // The identity is taken while the name still refers to the plain file, so through_link is false
  // here.
  auto opened = qb::files::named_file(target).value();
  EXPECT_FALSE(opened.through_link);
  // The original file is moved away and its name now points, through a link, to another file; the
  // expected identity no longer matches.
  fs::rename(target, dir.path / "away.pdf");
  fs::create_symlink(other, target);
  // With expected set, the write is refused at the changed step: the link's target keeps its
  // bytes, the link itself is not replaced, and the three entries show that no temporary is left.
  auto r = qb::files::atomic_replace(target, "new", {.expected = opened.id});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().step, qb::files::WriteError::Step::changed);
  EXPECT_EQ(qb::files::read_whole_file(other).value(), "other");
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_EQ(qb::files::named_file(target).value().through_link, true);
  EXPECT_EQ(entries(dir.path), 3u);
}

TEST(CreateNewFile, never_replaces_an_existing_name) {
  TempDir dir;
  auto target = dir.path / "report.pdf";
  ASSERT_TRUE(qb::files::create_new_file(target, "first").has_value());
  // A second create on the same name fails with EEXIST, which name_taken reports, and the first
  // content stays.
  auto again = qb::files::create_new_file(target, "second");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().name_taken());
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(qb::files::read_whole_file(target).value(), "first");
  EXPECT_EQ(entries(dir.path), 1u);
}

}  // namespace

namespace {

// The FIFO case only finishes if the helper refuses it without waiting, since a plain open of a
// FIFO for reading blocks until a writer appears.
TEST(OpenRegular, refuses_fifos_devices_and_folders_at_once_and_follows_links_to_files) {
  TempDir dir;
  { std::ofstream(dir.path / "real.pdf") << "%PDF"; }
  ASSERT_EQ(::mkfifo((dir.path / "fifo.pdf").c_str(), 0600), 0);
  // A link to a device is refused like the FIFO, so the helper checks the type of the file the
  // link resolves to, while a link to a real file is read.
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
      // value_or keeps a wrong error from throwing, so the case still reports its name.
      EXPECT_EQ(r.value_or("?"), "%PDF") << row.name;
    }
  }
}

// What kill -9 in the middle of a save leaves: its temporary file, written before this run.
TEST(StaleTemps, only_unheld_leftovers_of_earlier_runs_are_removed) {
  TempDir dir;
  // The age of an hour makes the files older than this run; the file with the New456 suffix keeps
  // its fresh time and must survive.
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {".quillbox-Ab12Cd", ".quillbox-Held12", ".quillbox-New456", ".quillbox-x",
                           ".cookies.json.Ab12Cd", "cookies.json", "notes"}) {
    std::ofstream(dir.path / name) << "x";
    if (std::string_view(name) != ".quillbox-New456") fs::last_write_time(dir.path / name, an_hour_ago);
  }
  fs::create_directory(dir.path / ".quillbox-Dir123");
  // A folder and a link whose names fit the pattern must survive, so only regular files are swept.
  fs::create_symlink(dir.path / "notes", dir.path / ".quillbox-Lnk123");
  // A save still writing, in this process or another, holds its file locked.
  qb::files::Fd held(::open((dir.path / ".quillbox-Held12").c_str(), O_RDONLY | O_CLOEXEC));
  // flock works on a read-only descriptor; the exclusive lock marks the file as still in use by a
  // writer.
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  qb::files::remove_stale_temps(dir.path);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path)) left.insert(e.path().filename().string());
  // Only the file with the Ab12Cd suffix is removed: it has the prefix and a six-character suffix,
  // is old and is not locked. A one-character suffix, another prefix, a fresh file, a locked file,
  // the folder and the link all stay.
  EXPECT_EQ(left, (std::set<std::string>{".quillbox-Held12", ".quillbox-New456", ".quillbox-x", ".cookies.json.Ab12Cd",
                                         "cookies.json", "notes", ".quillbox-Dir123", ".quillbox-Lnk123"}));
  // Replacing held with an empty Fd drops the lock, so the second sweep finds the file unheld and
  // removes it.
  held = qb::files::Fd();
  qb::files::remove_stale_temps(dir.path);
  EXPECT_FALSE(fs::exists(dir.path / ".quillbox-Held12")) << "its writer is gone";
}

TEST(ReadStateFile, reads_small_regular_files_and_refuses_the_rest_at_once) {
  TempDir dir;
  std::ofstream(dir.path / "small.json") << "[]";
  std::ofstream(dir.path / "empty.json");
  // The file of exactly 16 bytes is at the limit and must be read; the 17-byte file is refused
  // with a text that names the limit.
  std::ofstream(dir.path / "bound.json") << std::string(16, 'x');
  std::ofstream(dir.path / "over.json") << std::string(17, 'x');
  ASSERT_EQ(::mkfifo((dir.path / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path / "zero.json");
  fs::create_symlink(dir.path / "small.json", dir.path / "link.json");
  fs::create_symlink(dir.path / "gone.json", dir.path / "dangling.json");
  struct Row {
    const char* name;
    // A nullopt text with no error is the result for a name that does not exist: an absent state
    // file is not a failure.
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
