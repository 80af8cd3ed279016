// folders.json: its exact bytes, its escaping, and what loading makes of every kind of file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "case_name.hpp"
#include "documents/folders.hpp"
#include "log_capture.hpp"
#include "private_dir.hpp"

namespace qb::documents {
namespace {

namespace fs = std::filesystem;

// One row of the layout table: the test's name, the paths given to folders_json, and the exact
// text it must return.
struct BytesCase {
  const char* name;
  std::vector<std::string> paths;
  std::string bytes;
};

class FoldersJson : public ::testing::TestWithParam<BytesCase> {};

// The whole string is compared, so any difference in spacing, indentation or a trailing newline
// fails the row.
TEST_P(FoldersJson, is_laid_out_byte_for_byte) {
  const auto& c = GetParam();
  EXPECT_EQ(folders_json(c.paths), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, FoldersJson,
    ::testing::Values(BytesCase{"empty", {}, "[]"},
                      BytesCase{"one", {"/a"}, "[\n  \"/a\"\n]"},
                      BytesCase{"two", {"/a", "/b"}, "[\n  \"/a\",\n  \"/b\"\n]"},
                      BytesCase{"quote_and_backslash", {"/a\"b\\c"}, "[\n  \"/a\\\"b\\\\c\"\n]"},
                      BytesCase{"named_controls", {"\b\t\n\f\r"}, "[\n  \"\\b\\t\\n\\f\\r\"\n]"},
                      BytesCase{"other_controls_lower_hex", {std::string("\x01\x1f\x00", 3)}, "[\n  \"\\u0001\\u001f\\u0000\"\n]"},
                      BytesCase{"slash_and_del_unchanged", {"/x\x7f"}, "[\n  \"/x\x7f\"\n]"},
                      BytesCase{"non_ascii_unchanged", {"/\xC3\xA9t\xC3\xA9/\xF0\x9F\x93\x84"}, "[\n  \"/\xC3\xA9t\xC3\xA9/\xF0\x9F\x93\x84\"\n]"},
                      BytesCase{"invalid_utf8_replaced", {"/a\xFF"}, "[\n  \"/a\xEF\xBF\xBD\"\n]"}),
    [](const auto& info) { return testing::case_name(info.param.name); });

// The writer and reader must be exact inverses for valid text: the explicit length 11 keeps the
// embedded NUL and the 'z' after it. The empty path and the repeated "/a" show that nothing is
// dropped, merged or reordered. Invalid UTF-8 is left out because the writer replaces it.
TEST(FoldersJson, every_valid_path_reads_back_equal) {
  std::vector<std::string> paths = {"/a\"b\\c", std::string("\x01\b\t\n\f\r\x1f\x7f/\0z", 11), "/\xC3\xA9",
                                    "", "/a", "/a"};
  EXPECT_EQ(parse_folders_json(folders_json(paths)), paths);
}

TEST(FoldersJson, reading_takes_any_layout_and_standard_escapes) {
  EXPECT_EQ(parse_folders_json(" \r\n\t[ \"/a\" ,\"\\u00e9\\ud83d\\udcc4\\/\" ] \n"),
            (std::vector<std::string>{"/a", "\xC3\xA9\xF0\x9F\x93\x84/"}));
}

// Per-test harness: a private temporary folder, an empty FolderStore, and a capture of the folders
// log target. tmp must be declared before dir because members are initialised in declaration order
// and dir reads tmp.
struct Store {
  testing::PrivateDir tmp{"qb-folders"};
  fs::path dir = tmp.path();
  FolderStore store;
  testing::LogCapture logs{"quillbox_desktop_lib::folders"};
  // The one name load_folders looks for inside the folder it is given.
  fs::path file() const { return dir / "folders.json"; }
  // Binary mode keeps the bytes exact; the temporary stream closes, and so flushes, at the end of
  // the statement, before the load runs.
  void write(const std::string& bytes) { std::ofstream(file(), std::ios::binary) << bytes; }
  std::string read() {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Loading does no cleaning: "/a/" and "/a" stay distinct, the duplicate-looking entries, the empty
// string and the nonexistent "/gone" all survive in file order. The count in the log is 5.
TEST(LoadFolders, keeps_every_entry_in_file_order_and_sets_the_store_path) {
  Store s;
  s.write("[\"/b\", \"/a/\", \"/a\", \"\", \"/gone\"]");
  load_folders(s.store, s.dir);
  EXPECT_EQ(s.store.list.snapshot(), (std::vector<std::string>{"/b", "/a/", "/a", "", "/gone"}));
  EXPECT_EQ(s.store.store_path.snapshot(), s.file());
  EXPECT_EQ(s.logs.text(), "info [folders] restored 5 folders\n");
}

// Even zero entries is reported, so a successful load always leaves exactly one info line.
TEST(LoadFolders, an_empty_array_restores_zero_folders) {
  Store s;
  s.write("[]");
  load_folders(s.store, s.dir);
  EXPECT_TRUE(s.store.list.snapshot().empty());
  EXPECT_EQ(s.logs.text(), "info [folders] restored 0 folders\n");
}

// The same expectations run twice, once with no file and once with a file holding an invalid UTF-8
// byte. Both end with an empty list, no log line at all, the store path set, and both missing
// folder levels created. This is unlike malformed JSON below, which warns.
TEST(LoadFolders, a_missing_or_non_utf8_file_is_silent_and_still_sets_the_path) {
  for (bool present : {false, true}) {
    Store s;
    if (present) s.write("[\"/a\xFF\"]");
    load_folders(s.store, s.dir / "new" / "deeper");
    EXPECT_TRUE(s.store.list.snapshot().empty());
    EXPECT_EQ(s.store.store_path.snapshot(), s.dir / "new" / "deeper" / "folders.json");
    EXPECT_TRUE(fs::is_directory(s.dir / "new" / "deeper")) << "the folder is created";
    EXPECT_EQ(s.logs.text(), "");
  }
}

// One rejected file: a test name and the exact text written to folders.json.
struct MalformedCase {
  const char* name;
  std::string text;
};

class LoadMalformed : public ::testing::TestWithParam<MalformedCase> {};

// A rejected file still leaves store_path set. The next save therefore overwrites the bad file
// instead of leaving it to fail again on every start.
TEST_P(LoadMalformed, warns_keeps_the_list_empty_and_is_overwritten_by_the_next_change) {
  Store s;
  s.write(GetParam().text);
  load_folders(s.store, s.dir);
  EXPECT_TRUE(s.store.list.snapshot().empty());
  std::string prefix = "warning [folders] could not parse " + s.file().string() + ": ";
  std::string log = s.logs.text();
  EXPECT_TRUE(log.starts_with(prefix)) << log;
  // Exactly one newline means one warning line, whatever the parser's message says after the
  // prefix.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(s.store.store_path.snapshot(), s.file());

  // The list is changed through the store's with accessor, as the application does, before saving.
  s.store.list.with([](auto& list) { list.push_back("/new"); });
  save_folders(s.store);
  EXPECT_EQ(s.read(), "[\n  \"/new\"\n]");
}

// Every row must be refused: empty or blank text, a top-level value that is not an array,
// non-string or nested elements, anything after the array, an unclosed array, a trailing comma, an
// unpaired surrogate escape, a raw tab inside a string, and a leading byte order mark.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadMalformed,
    ::testing::Values(MalformedCase{"empty_file", ""}, MalformedCase{"blank", "  \n"},
                      MalformedCase{"empty_object", "{}"}, MalformedCase{"a_string", "\"/a\""},
                      MalformedCase{"number_element", "[\"/a\", 1]"}, MalformedCase{"null_element", "[null]"},
                      MalformedCase{"nested_array", "[[\"/a\"]]"}, MalformedCase{"trailing_text", "[\"/a\"] x"},
                      MalformedCase{"two_values", "[] []"}, MalformedCase{"unclosed", "[\"/a\""},
                      MalformedCase{"trailing_comma", "[\"/a\",]"}, MalformedCase{"lone_surrogate", "[\"\\ud800\"]"},
                      MalformedCase{"raw_control_in_string", "[\"a\tb\"]"},
                      MalformedCase{"byte_order_mark", "\xEF\xBB\xBF[]"}),
    [](const auto& info) { return testing::case_name(info.param.name); });

TEST(LoadMalformed, the_reader_message_names_line_and_column) {
  Store s;
  s.write("[\n  \"/a\",\n  ]");
  load_folders(s.store, s.dir);
  EXPECT_NE(s.logs.text().find("line 3, column 3"), std::string::npos) << s.logs.text();
}

// A default FolderStore has no store_path; saving then neither creates the file nor logs anything.
TEST(SaveFolders, writes_nothing_without_a_store_path) {
  Store s;
  s.store.list.with([](auto& list) { list.push_back("/a"); });
  save_folders(s.store);
  EXPECT_FALSE(fs::exists(s.file()));
  EXPECT_EQ(s.logs.text(), "");
}

// Saving does not create a missing parent folder, unlike load_folders. The warning carries the
// system's text and error number, and the in-memory list is left as it was.
TEST(SaveFolders, a_failed_write_warns_and_keeps_the_list) {
  Store s;
  fs::path target = s.dir / "no-such-folder" / "folders.json";
  s.store.store_path.with([&](auto& p) { p = target; });
  s.store.list.with([](auto& list) { list.push_back("/a"); });
  save_folders(s.store);
  EXPECT_EQ(s.logs.text(), "warning [folders] could not write " + target.string() +
                               ": No such file or directory (os error 2)\n");
  EXPECT_EQ(s.store.list.snapshot(), std::vector<std::string>{"/a"});
}

// The first save runs over an existing 0644 file. The file is then removed, so the second save
// creates it from nothing. Umask 022 would normally give 0644, so a 0600 result shows the mode is
// set explicitly. The umask is process-wide, so it is restored before the checks.
TEST(SaveFolders, replaces_the_file_whole_as_a_private_file_whatever_the_umask) {
  Store s;
  s.write("[\n  \"/old\"\n]");
  fs::permissions(s.file(), fs::perms(0644));
  s.store.store_path.with([&](auto& p) { p = s.file(); });
  mode_t before = ::umask(022);
  save_folders(s.store);
  fs::remove(s.file());
  s.store.list.with([](auto& list) { list.push_back("/a"); });
  save_folders(s.store);
  ::umask(before);
  EXPECT_EQ(s.read(), "[\n  \"/a\"\n]");
  EXPECT_EQ(fs::status(s.file()).permissions(), fs::perms(0600));
  // A single entry in the folder means the save left no temporary file beside folders.json.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.dir), fs::directory_iterator()), 1) << "no temporary left";
}

// plant creates the odd object at the folders.json path; reason is the expected text after the
// path in the warning.
struct OddFileCase {
  const char* name;
  std::function<void(const fs::path&)> plant;
  std::string reason;
};

class LoadOddFile : public ::testing::TestWithParam<OddFileCase> {};

// Start-up reads this file before the window has content: what is not a small regular file
// is refused at once, never waited on or read into memory.
TEST_P(LoadOddFile, is_refused_at_once_with_one_warning_and_replaced_by_the_next_change) {
  Store s;
  // Runs this row's plant step, putting its odd object where folders.json should be.
  GetParam().plant(s.file());
  load_folders(s.store, s.dir);
  EXPECT_TRUE(s.store.list.snapshot().empty());
  EXPECT_EQ(s.logs.text(), "warning [folders] could not read " + s.file().string() + ": " + GetParam().reason + "\n");
  EXPECT_EQ(s.store.store_path.snapshot(), s.file());

  // remove_all because the planted object may be a directory. For the link it removes the link
  // itself, not /dev/zero.
  fs::remove_all(s.file());
  s.store.list.with([](auto& list) { list.push_back("/new"); });
  save_folders(s.store);
  EXPECT_EQ(s.read(), "[\n  \"/new\"\n]");
}

// Rows that would block or never end if opened and read naively: a FIFO with no writer, a link to
// an endless device, a directory, and a file far over the size limit. The first two give "Not a
// regular file" with no OS error number, while the directory reports the system's error 21.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadOddFile,
    ::testing::Values(
        OddFileCase{"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "Not a regular file"},
        OddFileCase{"link_to_dev_zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
                    "Not a regular file"},
        OddFileCase{"directory", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory (os error 21)"},
        // Sparse: 300 MB long, no time or disk to make.
        OddFileCase{"three_hundred_megabytes", [](const fs::path& p) {
                      // Writing "[" then growing the file to 300,000,000 bytes fills the rest with
                      // zero bytes. The limit named in the message, 33554432, is 32 × 1024 × 1024.
                      std::ofstream(p) << "[";
                      fs::resize_file(p, 300'000'000);
                    },
                    "the file is longer than 33554432 bytes"}),
    [](const auto& info) { return testing::case_name(info.param.name); });

}  // namespace
}  // namespace qb::documents
