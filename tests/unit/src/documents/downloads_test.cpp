// save_downloaded_file: where the Downloads folder comes from, what it answers, how it fails.
#include "commands/dispatch.hpp"
#include "documents/saving.hpp"
#include "io_fixture.hpp"
#include "recording_responder.hpp"

namespace qb::doc_io_test {
namespace {

using documents::save_downloaded_file;

// Adds nothing to DocumentIo; the tests use its dir, downloads, shell, app and logs members.
class Downloads : public DocumentIo {};

TEST_F(Downloads, the_page_call_creates_the_folder_writes_the_bytes_and_answers_the_path) {
  // Three levels are missing, so the save must create every parent, not only the last folder.
  downloads = dir / "deep" / "er" / "Downloads";
  shell->downloads = downloads.string();
  auto responder = std::make_shared<testing::RecordingResponder>();
  shell::Call call{"save_downloaded_file", Json{{"filename", "report.pdf"}, {"bytes", {37, 80, 68, 70, 0, 255}}},
                   responder};
  ASSERT_TRUE(dispatch_command(app, call));

  fs::path written = downloads / "report.pdf";
  EXPECT_EQ(responder->wait_value(), Json(written.string()));
  // The expected string is built with an explicit length because its content holds a NUL that
  // would otherwise end the literal.
  EXPECT_EQ(read_file(written), std::string("%PDF\0\xff", 6));
  EXPECT_EQ(logs->text(), "info [download] wrote 6 bytes to " + written.string() + "\n");
  EXPECT_TRUE(shell->window->scripts.empty());  // the page shows its own notice
}

TEST_F(Downloads, an_existing_report_pdf_makes_it_report_1) {
  fs::create_directories(downloads);
  write_file(downloads / "report.pdf", "mine");
  auto answer = run(save_downloaded_file(app, "report.pdf", {'n', 'e', 'w'}));
  // A clash gets " (1)" before the extension instead of overwriting, and the existing file keeps
  // its content.
  EXPECT_EQ(answer.value_or(""), Json((downloads / "report (1).pdf").string()));
  EXPECT_EQ(read_file(downloads / "report.pdf"), "mine");
  EXPECT_EQ(read_file(downloads / "report (1).pdf"), "new");
}

TEST_F(Downloads, without_a_download_folder_the_save_is_refused) {
  shell->downloads.reset();
  EXPECT_EQ(error_of(run(save_downloaded_file(app, "report.pdf", {'x'}))),
            "Could not locate the Downloads folder: the home directory is unknown");
}

TEST_F(Downloads, a_folder_that_cannot_be_made_is_refused_with_the_system_text) {
  // A plain file named deep sits where a parent folder is needed, so creation fails and the
  // system's error text and number are passed through.
  write_file(dir / "deep", "a file where a folder should be");
  shell->downloads = (dir / "deep" / "Downloads").string();
  EXPECT_EQ(error_of(run(save_downloaded_file(app, "report.pdf", {'x'}))),
            "Could not create Downloads folder: Not a directory (os error 20)");
}

TEST_F(Downloads, a_folder_that_takes_no_files_is_refused_with_the_path) {
  fs::create_directories(downloads);
  ::chmod(downloads.c_str(), 0555);
  // Mode bits do not restrict a privileged process, so the refusal only shows when the save runs
  // unprivileged.
  AsUnprivileged unprivileged;
  EXPECT_EQ(error_of(run(save_downloaded_file(app, "report.pdf", {'x'}))),
            "Could not write " + (downloads / "report.pdf").string() + ": Permission denied (os error 13)");
  // A refused write leaves no partial or empty file behind.
  EXPECT_TRUE(fs::is_empty(downloads));
}

}  // namespace
}  // namespace qb::doc_io_test
