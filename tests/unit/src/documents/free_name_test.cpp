// The name save_downloaded_file writes under: cleaned so that it stays in the Downloads
// folder, numbered when taken, never replacing anything.
#include <future>
#include <set>

#include "case_name.hpp"
#include "documents/saving.hpp"
#include "io_fixture.hpp"

namespace qb::doc_io_test {
namespace {

// Copies each char of the string into a byte vector, as the download's body.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// One row: the requested filename, files placed in Downloads first, and the name the new file must
// get.
struct FreeNameCase {
  const char* name;
  std::string filename;
  std::vector<std::string> existing;  // files already in the folder
  std::string written;                // the name it is saved under
};

// FreeName adds rows to the shared document fixture; FreeNameRules uses the same fixture for the
// stand-alone tests.
class FreeName : public DocumentIo, public ::testing::WithParamInterface<FreeNameCase> {};
class FreeNameRules : public DocumentIo {};

TEST_P(FreeName, saves_under_the_first_free_name_and_leaves_every_other_file_alone) {
  const auto& c = GetParam();
  fs::create_directories(downloads);
  // Each existing file holds "old " plus its name, so any overwrite would show in its contents.
  for (const auto& name : c.existing) write_file(downloads / name, "old " + name);

  // The answer is the full path of the written file as a JSON string.
  auto answer = run(documents::save_downloaded_file(app, c.filename, bytes_of("%PDF new")));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json((downloads / c.written).string()));
  EXPECT_EQ(read_file(downloads / c.written), "%PDF new");
  for (const auto& name : c.existing) EXPECT_EQ(read_file(downloads / name), "old " + name) << name;
  // Nothing else appeared, in the folder or beside it: no temporary file, no escape.
  std::set<std::string> expected(c.existing.begin(), c.existing.end());
  expected.insert(c.written);
  EXPECT_EQ(listing(downloads), expected);
  // The private folder must still hold only Downloads, so no cleaned name escaped upward.
  EXPECT_EQ(listing(dir), std::set<std::string>{"Downloads"});
}

// Worked rows: a taken name gets " (n)" before the last extension, from 1 up to the first free
// number, so "archive.tar.gz" becomes "archive.tar (1).gz". Slashes and backslashes are removed
// before leading dots are dropped: "../../etc/x\\y.pdf" becomes "....etcxy.pdf" and then
// "etcxy.pdf". A name that cleans to nothing becomes "download", which is numbered in turn.
// Leading blanks, including a no-break space, are trimmed while trailing ones stay. NUL, line
// feeds, C0 and C1 controls, DEL and bidirectional formatting characters are removed, and other
// non-ASCII text is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, FreeName,
    ::testing::Values(
        FreeNameCase{"free_name_as_given", "report.pdf", {}, "report.pdf"},
        FreeNameCase{"taken_name_gets_1", "report.pdf", {"report.pdf"}, "report (1).pdf"},
        FreeNameCase{"first_free_number", "report.pdf", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
        FreeNameCase{"number_before_last_extension", "archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
        FreeNameCase{"no_extension", "notes", {"notes"}, "notes (1)"},
        // A page never writes a hidden file: Downloads may be the home folder itself.
        FreeNameCase{"leading_dot_dropped", ".bashrc", {".bashrc"}, "bashrc"},
        FreeNameCase{"leading_dots_dropped_then_numbered", ".profile", {".profile", "profile"}, "profile (1)"},
        FreeNameCase{"every_leading_dot_dropped", "..x", {}, "x"},
        FreeNameCase{"trailing_dot_kept", "report.", {"report."}, "report (1)."},
        FreeNameCase{"parent_step_is_download", "..", {}, "download"},
        FreeNameCase{"own_folder_is_download", ".", {"download"}, "download (1)"},
        FreeNameCase{"dots_only_is_download", "...", {"..."}, "download"},
        FreeNameCase{"slashes_and_blanks_only", " / \\ /\t", {}, "download"},
        FreeNameCase{"slashes_only_taken", "///", {"download", "download (1)"}, "download (2)"},
        FreeNameCase{"path_flattened", "../../etc/x\\y.pdf", {}, "etcxy.pdf"},
        FreeNameCase{"nul_removed", std::string("re\0port.pdf", 11), {}, "report.pdf"},
        FreeNameCase{"leading_blanks_dropped_the_rest_kept", " \u00A0a b .pdf ", {}, "a b .pdf "},
        FreeNameCase{"blanks_only_is_download", "   ", {}, "download"},
        // What the user is shown must be the file's real name.
        FreeNameCase{"right_to_left_override_removed", "\u202Efdp.exe", {}, "fdp.exe"},
        FreeNameCase{"every_bidi_format_character_removed", "a\u202Ab\u202Dc\u2066d\u2069.pdf", {}, "abcd.pdf"},
        FreeNameCase{"line_feed_removed", "a\nb.pdf", {}, "ab.pdf"},
        FreeNameCase{"controls_removed", "a\tb\x1b\x7f\u0085c.pdf", {}, "abc.pdf"},
        FreeNameCase{"other_non_ascii_kept", "r\u00e9sum\u00e9 \u62a5\u544a.pdf", {}, "r\u00e9sum\u00e9 \u62a5\u544a.pdf"}),
    [](const auto& info) { return testing::case_name(info.param.name); });

// A directory counts as taken, and so does a link whose target does not exist: the save must not
// follow it, so planted.pdf is never created.
TEST_F(FreeNameRules, a_folder_or_a_dangling_link_at_the_name_is_taken_too) {
  fs::create_directories(downloads / "report.pdf");
  fs::create_symlink(dir / "planted.pdf", downloads / "report (1).pdf");
  auto answer = run(documents::save_downloaded_file(app, "report.pdf", bytes_of("new")));
  EXPECT_EQ(answer.value_or(""), Json((downloads / "report (2).pdf").string()));
  EXPECT_FALSE(fs::exists(dir / "planted.pdf"));  // nothing written through the link
}

// Eight saves of one name run at once. Eight distinct contents show that no save overwrote
// another, and eight files show that each got its own name.
TEST_F(FreeNameRules, overlapping_saves_of_one_name_each_get_their_own_file) {
  constexpr int kSaves = 8;
  std::vector<std::future<Answer>> saves;
  for (int i = 0; i < kSaves; ++i)
    saves.push_back(std::async(std::launch::async, [this, i] {
      return run(documents::save_downloaded_file(app, "report.pdf", bytes_of("copy " + std::to_string(i))));
    }));
  std::set<std::string> contents;
  for (auto& save : saves) {
    auto answer = save.get();
    ASSERT_TRUE(answer) << answer.error();
    contents.insert(read_file(answer->get<std::string>()));
  }
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kSaves));
  EXPECT_EQ(listing(downloads).size(), static_cast<std::size_t>(kSaves));
}

// With the plain name and (1) to (999) all present, 1000 files, the save fails. The error names
// the unnumbered path and no file is added.
TEST_F(FreeNameRules, when_every_numbered_name_is_taken_the_save_is_refused) {
  fs::create_directories(downloads);
  write_file(downloads / "report.pdf", "old");
  for (int n = 1; n <= 999; ++n) write_file(downloads / ("report (" + std::to_string(n) + ").pdf"), "old");
  auto answer = run(documents::save_downloaded_file(app, "report.pdf", bytes_of("new")));
  EXPECT_EQ(error_of(answer), "Could not write " + (downloads / "report.pdf").string() + ": no free file name");
  EXPECT_EQ(listing(downloads).size(), 1000u);
}

}  // namespace
}  // namespace qb::doc_io_test
