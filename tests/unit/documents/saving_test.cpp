// mirror_save_to_disk against the stand-in: the saved document written back over the file
// it was opened from, and the notice that follows.
#include <unistd.h>

#include <chrono>

#include "documents/saving.hpp"
#include "io_fixture.hpp"
#include "window/startup_script.hpp"

namespace qb::doc_io_test {
namespace {

using documents::mirror_save_to_disk;

const std::string kUuid = "3f1c2a9e-5b7d-4e21-9c44-0a1b2c3d4e5f";
// Passing the length 36 keeps the embedded NUL and the bytes after it, which a plain C-string
// constructor would cut off. The 70,000 extra bytes make the saved body far larger than the old
// file.
const std::string kSaved = std::string("%PDF-1.7\n\0\xff\xfe saved by the editor\n", 36) + std::string(70000, 'z');

// Rebuilds the exact script the window must receive. It calls the page's toast helper when
// installed and logs a console warning otherwise. The payload JSON is spliced in unchanged.
std::string toast_script(const std::string& payload) {
  return "if (window.__quillboxShowSavedToast) { window.__quillboxShowSavedToast(" + payload +
         "); } else { console.warn('[quillbox] toast helper not yet installed'); }";
}

class Mirror : public DocumentIo {};

// A successful write-back resolves to JSON null, replaces the contents, keeps permission bits
// 0640, downloads once and sends one toast with name, path and byte size.
TEST_F(Mirror, writes_exactly_the_downloaded_bytes_keeps_the_mode_and_shows_the_notice) {
  fs::path local = local_document(kUuid, "report.pdf", "%PDF old");
  ::chmod(local.c_str(), 0640);
  serve_document(kUuid, kSaved);

  auto answer = run(mirror_save_to_disk(app, kUuid));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json(nullptr));
  EXPECT_EQ(read_file(local), kSaved);
  EXPECT_EQ(file_mode(local), 0640u);
  EXPECT_EQ(service().count("GET", "/api/document/" + kUuid + "/download"), 1u);
  std::string size = std::to_string(kSaved.size());
  EXPECT_EQ(shell->window->scripts,
            std::vector<std::string>{toast_script(R"({"name":"report.pdf","path":")" + local.string() +
                                                  R"(","size":)" + size + "}")});
  // The three log lines must appear in this order: download, write, then toast dispatch.
  EXPECT_EQ(logs->text(), "info [mirror] downloading " + kUuid + " \u2192 " + local.string() + "\n" +
                              "info [mirror] wrote " + size + " bytes to " + local.string() + "\n" +
                              "info [mirror] dispatching saved toast for " + local.string() + "\n");
  // Only the document remains in the folder, so the temporary file used for the write did not
  // survive.
  EXPECT_EQ(fs::directory_iterator(dir)->path(), local);  // no temporary file left beside it
}

TEST_F(Mirror, a_document_without_a_local_file_is_skipped) {
  fs::path local = local_document(kUuid, "report.pdf", "%PDF old");
  reset_session_state(*app.state);  // what sign-out does
  auto answer = run(mirror_save_to_disk(app, kUuid));
  // value_or turns a failed result into a string, so a rejection fails this comparison instead of
  // passing silently.
  EXPECT_EQ(answer.value_or("rejected"), Json(nullptr));
  EXPECT_EQ(read_file(local), "%PDF old");
  // With no registered path, nothing is downloaded and no notice is shown. Only the warning line
  // is logged.
  EXPECT_TRUE(service().requests().empty());
  EXPECT_TRUE(shell->window->scripts.empty());
  EXPECT_EQ(logs->text(), "warning [mirror] no local path registered for uuid " + kUuid +
                              "; skipping mirror (the user reached this document without going through the Open "
                              "PDF / file-association flow)\n");
}

TEST_F(Mirror, a_failed_download_leaves_the_file_as_it_was) {
  fs::path local = local_document(kUuid, "report.pdf", "%PDF old");
  service().respond("GET", "/api/document/" + kUuid + "/download", standin::Canned::json(500, "{}"));
  // A 500 answer becomes the error "Download failed: HTTP 500". The old file stays byte-for-byte
  // intact and no toast is sent.
  EXPECT_EQ(error_of(run(mirror_save_to_disk(app, kUuid))), "Download failed: HTTP 500");
  EXPECT_EQ(read_file(local), "%PDF old");
  EXPECT_TRUE(shell->window->scripts.empty());
}

TEST_F(Mirror, a_folder_without_room_for_a_temporary_file_is_written_in_place) {
  fs::path locked = dir / "locked";
  fs::create_directories(locked);
  fs::path mine = locked / "mine.pdf", theirs = locked / "theirs.pdf";
  write_file(mine, "%PDF old mine");
  write_file(theirs, "%PDF old theirs");
  ::chmod(mine.c_str(), 0604);
  // Casting -1 to gid_t tells chown to leave the group unchanged. Only the owner becomes kUid, who
  // with mode 0604 may write mine but not theirs.
  ASSERT_EQ(::chown(mine.c_str(), AsUnprivileged::kUid, static_cast<gid_t>(-1)), 0);
  ::chmod(locked.c_str(), 0555);
  register_local_path(*app.state, kUuid, mine);
  register_local_path(*app.state, "theirs", theirs);
  serve_document(kUuid, kSaved);
  serve_document("theirs", kSaved);

  AsUnprivileged unprivileged;
  // The file is writable though its folder is not: it is rewritten where it is.
  auto written = run(mirror_save_to_disk(app, kUuid));
  EXPECT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(mine), kSaved);
  // The in-place rewrite keeps the file's existing mode 0604.
  EXPECT_EQ(file_mode(mine), 0604u);
  EXPECT_NE(logs->text().find("warning [write] no temporary file beside " + mine.string() +
                              ": Permission denied (os error 13); writing in place"),
            std::string::npos);
  // Neither is writable: the system's text, and the file untouched.
  EXPECT_EQ(error_of(run(mirror_save_to_disk(app, "theirs"))), "Permission denied (os error 13)");
  EXPECT_EQ(read_file(theirs), "%PDF old theirs");
}

// The registered path is a directory, so the final write fails with error 21 after the temporary
// file was made. Nothing may be left inside that folder or beside it.
TEST_F(Mirror, a_write_that_fails_after_the_temporary_file_leaves_nothing_behind) {
  fs::path folder = dir / "report.pdf";
  fs::create_directories(folder);
  register_local_path(*app.state, kUuid, folder);
  serve_document(kUuid, kSaved);
  EXPECT_EQ(error_of(run(mirror_save_to_disk(app, kUuid))), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_empty(folder));
  // Exactly one entry, the report.pdf folder, remains in dir.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Writing through the symlink must replace the target's contents and keep the link itself a
// symlink.
TEST_F(Mirror, a_link_is_written_through_and_stays_a_link) {
  fs::path real = dir / "real.pdf", link = dir / "link.pdf";
  write_file(real, "%PDF old");
  fs::create_symlink(real, link);
  register_local_path(*app.state, kUuid, link);
  serve_document(kUuid, kSaved);
  ASSERT_TRUE(run(mirror_save_to_disk(app, kUuid)));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), kSaved);
}

// A save killed half-way (kill -9, a power cut) leaves its temporary file beside the document.
TEST_F(Mirror, the_next_write_back_removes_what_a_killed_save_left_and_nothing_else) {
  fs::path local = local_document(kUuid, "report.pdf", "%PDF old");
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // The names cover four cases. One is a stale leftover of this document. One is a fresh file of
  // this document. One belongs to another document. The last ends in "long-name" rather than the
  // six-character suffix of the first two.
  for (const char* name : {".report.pdf.Kil1ed", ".report.pdf.Now123", ".other.pdf.Kil1ed", ".report.pdf.long-name"}) {
    write_file(dir / name, "part");
    // Only Now123 keeps a current modification time, so age alone separates it from the hour-old
    // Kil1ed.
    if (std::string_view(name) != ".report.pdf.Now123") fs::last_write_time(dir / name, an_hour_ago);
  }
  serve_document(kUuid, kSaved);
  // Only the stale leftover of this document is removed.
  ASSERT_TRUE(run(mirror_save_to_disk(app, kUuid)));
  EXPECT_EQ(read_file(local), kSaved);
  EXPECT_FALSE(fs::exists(dir / ".report.pdf.Kil1ed"));
  // One of this run's saves may be writing it; another file's; not our name pattern.
  for (const char* kept : {".report.pdf.Now123", ".other.pdf.Kil1ed", ".report.pdf.long-name"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
}

TEST(SavedToast, names_and_paths_stay_inside_their_string_literals) {
  // The path mixes a quote, a backslash, a newline, U+2028, markup, an apostrophe and a 0xff byte.
  // None of these may break out of the script's string literals.
  std::string path = "/tmp/a\"b\\c\n\u2028<b>'\xff.pdf";
  std::string name = "a\"b\\c\n\u2028<b>'\xff.pdf";
  // The name is text to read; the path, not being UTF-8, is carried as its file address.
  EXPECT_EQ(documents::saved_toast_script(path, 12),
            toast_script("{\"name\":" + js_string_literal(name) + ",\"path\":" +
                         js_string_literal("file:///tmp/a\"b\\c\n\u2028<b>'%FF.pdf") + ",\"size\":12}"));
  EXPECT_EQ(js_string_literal(name), "\"a\\\"b\\\\c\\n\\u{2028}<b>'\uFFFD.pdf\"");
  // "/" has no file name, so the name falls back to "document.pdf". The size 0 is still written.
  EXPECT_EQ(documents::saved_toast_script("/", 0), toast_script(R"({"name":"document.pdf","path":"/","size":0})"));
}

TEST_F(Mirror, no_window_means_no_notice_and_no_log_line_for_it) {
  fs::path local = local_document(kUuid, "report.pdf", "%PDF old");
  serve_document(kUuid, kSaved);
  // Without a window the file is still written, but no script is sent and no dispatch line is
  // logged.
  shell->has_window = false;
  ASSERT_TRUE(run(mirror_save_to_disk(app, kUuid)));
  EXPECT_EQ(read_file(local), kSaved);
  EXPECT_TRUE(shell->window->scripts.empty());
  EXPECT_EQ(logs->text().find("dispatching saved toast"), std::string::npos);
}

TEST_F(Mirror, a_notice_the_window_cannot_take_is_logged_and_the_file_is_still_written) {
  fs::path local = local_document(kUuid, "report.pdf", "%PDF old");
  serve_document(kUuid, kSaved);
  // A failed script run only adds a warning with the window's message. The save itself still
  // succeeds.
  shell->window->eval_failure = "The window \"main\" is closed.";
  ASSERT_TRUE(run(mirror_save_to_disk(app, kUuid)));
  EXPECT_EQ(read_file(local), kSaved);
  EXPECT_NE(logs->text().find("warning [mirror] eval failed: The window \"main\" is closed.\n"), std::string::npos)
      << logs->text();
}

}  // namespace
}  // namespace qb::doc_io_test
