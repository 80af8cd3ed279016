// The write-back on real file systems: names up to the longest a folder takes, a disk without
// space or inodes, one that takes no writes, a folder that takes no new file, and a file
// swapped after it was opened. A failed save leaves every file of the folder byte for byte as
// it was and no temporary file; once the cause is gone, the next save writes the document and
// leaves no temporary file either.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>

#include "case_name.hpp"
#include "documents/document_files.hpp"
#include "io_fixture.hpp"
#include "small_mount.hpp"

namespace qb::doc_io_test {
namespace {

const std::string kOriginal = "%PDF-1.4 the user's file\n" + std::string(20000 - 25, 'o');
const std::string kDocument = "%PDF-1.7 saved by the editor\n" + std::string(100000 - 29, 's');
const std::string kOther = "%PDF-1.4 another file of the user's";

// A file name of exactly `bytes` bytes: CJK characters (3 bytes each), filled up with ASCII.
std::string name_of(std::size_t bytes) {
  std::string name;
  std::size_t chars = (bytes - 4) / 3;
  for (std::size_t i = 0; i < chars; ++i) name += "\u6587";
  name += std::string(bytes - 4 - 3 * chars, 'a');
  return name + ".pdf";
}

// Every entry of the folder and what a regular file holds ("" for anything else).
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code ec;
    bool file = entry.is_regular_file(ec) && !entry.is_symlink(ec);
    out[entry.path().filename().string()] = file ? read_file(entry.path()) : "";
  }
  return out;
}

bool has_temporary(const std::map<std::string, std::string>& entries) {
  for (const auto& [name, bytes] : entries)
    if (name.starts_with(".quillbox-")) return true;
  return false;
}

struct Scene {
  fs::path folder;
  fs::path path;   // the opened file
  fs::path other;  // another file of the user's, beside it
  fs::path aside;  // where a swap puts the opened file
  testing::SmallMount* mount = nullptr;
};

using Step = std::function<void(Scene&)>;

struct WriteBackCase {
  const char* name;
  std::size_t name_bytes;
  const char* mount;    // tmpfs options; nullptr: the ordinary disk of the test's folder
  bool unprivileged;    // the saves are made as a user that the permission bits bind
  Step spoil;           // after the file was opened, before the save
  std::string refusal;  // with {} for the path; empty: the save succeeds
  Step mend;            // takes the cause away again
};

void nothing(Scene&) {}

// Empty files until the file system has no inode left for another.
void use_every_inode(Scene& s) {
  for (int i = 0; i < 1000; ++i) {
    std::ofstream filler(s.folder / ("filler " + std::to_string(i)));
    if (!filler) return;
  }
  FAIL() << "the file system kept making files";
}

class WriteBack : public DocumentIo, public ::testing::WithParamInterface<WriteBackCase> {};

TEST_P(WriteBack, a_failed_save_changes_nothing_and_the_next_leaves_no_temporary_file) {
  const auto& c = GetParam();
  std::unique_ptr<testing::SmallMount> mount;
  Scene s;
  if (c.mount) {
    mount = std::make_unique<testing::SmallMount>(std::string(c.mount) + ",mode=0755");
    if (!mount->mounted()) GTEST_SKIP() << mount->error();
    s.folder = mount->path();
    s.mount = mount.get();
  } else {
    s.folder = dir / "docs";
    fs::create_directories(s.folder);
    ::chmod(s.folder.c_str(), 0755);
  }
  s.path = s.folder / name_of(c.name_bytes);
  s.other = s.folder / "other.pdf";
  s.aside = s.folder / "aside.pdf";
  ASSERT_EQ(s.path.filename().native().size(), c.name_bytes);
  write_file(s.path, kOriginal);
  write_file(s.other, kOther);
  ASSERT_EQ(read_file(s.path), kOriginal) << "the folder takes the name";
  LocalFile opened;
  opened.path = s.path;
  opened.named.with([&](files::NamedFile& named) { named = files::named_file(s.path).value(); });

  c.spoil(s);
  const auto before = contents(s.folder);
  auto save = [&] {
    std::optional<AsUnprivileged> as;
    if (c.unprivileged) as.emplace();
    return documents::write_back(opened, kDocument);
  };
  if (!c.refusal.empty()) {
    std::string refusal = c.refusal;
    refusal.replace(refusal.find("{}"), 2, s.path.string());
    auto failed = save();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), refusal);
    EXPECT_EQ(contents(s.folder), before) << "every file as it was, and no temporary file";
    c.mend(s);
  }
  auto saved = save();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(read_file(s.path), kDocument);
  EXPECT_EQ(read_file(s.other), kOther);
  ASSERT_TRUE(save().has_value()) << "the file the last save put there is the one to write";
  auto after = contents(s.folder);
  EXPECT_FALSE(has_temporary(after)) << "temporary files left";
  EXPECT_EQ(after.count(s.path.filename().string()), 1u);
}

const std::string kNoTemporary = "Nothing was written to {}: no temporary file can be made beside it ";

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteBack,
    ::testing::Values(
        WriteBackCase{"name_of_200_bytes", 200, nullptr, false, nothing, "", nothing},
        WriteBackCase{"name_of_247_bytes", 247, nullptr, false, nothing, "", nothing},
        WriteBackCase{"name_of_248_bytes", 248, nullptr, false, nothing, "", nothing},
        WriteBackCase{"name_of_255_bytes", 255, nullptr, false, nothing, "", nothing},
        // The new document does not fit beside the old one.
        WriteBackCase{"no_space_left_with_a_name_of_255_bytes", 255, "size=64k", false, nothing,
                      "Nothing was written to {}: its new content could not be written beside it "
                      "(No space left on device (os error 28)).",
                      [](Scene& s) { ASSERT_TRUE(s.mount->remount("size=1m")); }},
        WriteBackCase{"no_inode_left", 250, "size=1m,nr_inodes=16", false,
                      use_every_inode,
                      kNoTemporary + "(No space left on device (os error 28)).",
                      [](Scene& s) { ASSERT_TRUE(s.mount->remount("nr_inodes=64")); }},
        WriteBackCase{"a_disk_that_takes_no_writes", 248, "size=1m", false,
                      [](Scene& s) { ASSERT_TRUE(s.mount->remount("", /*read_only=*/true)); },
                      kNoTemporary + "(Read-only file system (os error 30)).",
                      [](Scene& s) { ASSERT_TRUE(s.mount->remount("")); }},
        // The file is the user's and writable; its folder is not.
        WriteBackCase{"a_folder_without_write_permission", 248, nullptr, true,
                      [](Scene& s) {
                        ASSERT_EQ(::chown(s.path.c_str(), AsUnprivileged::kUid, static_cast<gid_t>(-1)), 0);
                        ::chmod(s.folder.c_str(), 0555);
                      },
                      kNoTemporary + "(Permission denied (os error 13)).",
                      [](Scene& s) { ::chmod(s.folder.c_str(), 0777); }},
        WriteBackCase{"a_link_to_another_file_swapped_in_after_opening", 200, nullptr, false,
                      [](Scene& s) {
                        fs::rename(s.path, s.aside);
                        fs::create_symlink(s.other, s.path);
                      },
                      "Nothing was written to {}: it has become a symbolic link since the file was opened.",
                      [](Scene& s) {
                        fs::remove(s.path);
                        fs::rename(s.aside, s.path);
                      }},
        WriteBackCase{"another_file_put_at_the_path_after_opening", 200, nullptr, false,
                      [](Scene& s) {
                        fs::rename(s.path, s.aside);
                        write_file(s.path, "%PDF-1.4 put there since");
                      },
                      "Nothing was written to {}: it is no longer the file that was opened.",
                      [](Scene& s) { fs::rename(s.aside, s.path); }},
        // What kill -9 during an earlier run's save left: the next save removes it.
        WriteBackCase{"a_killed_save_left_its_temporary_file", 255, nullptr, false,
                      [](Scene& s) {
                        write_file(s.folder / ".quillbox-Kil1ed", kDocument.substr(0, 4096));
                        fs::last_write_time(s.folder / ".quillbox-Kil1ed",
                                            fs::file_time_type::clock::now() - std::chrono::hours(1));
                      },
                      "", nothing}),
    [](const auto& info) { return testing::case_name(info.param.name); });

}  // namespace
}  // namespace qb::doc_io_test
