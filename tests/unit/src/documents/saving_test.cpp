// mirror_save_to_disk against the stand-in: the saved document written back over the file
// it was opened from, and the notice that follows.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

#include "documents/saving.hpp"
#include "io_fixture.hpp"
#include "js_literal.hpp"

namespace qb::doc_io_test {
namespace {

using documents::mirror_save_to_disk;

const std::string kUuid = "3f1c2a9e-5b7d-4e21-9c44-0a1b2c3d4e5f";
// The two-argument constructor is used so the bytes after the embedded null are kept; the 70000
// 'z' bytes make the download large. read_file must return every byte back, so any text-mode or
// null-terminated handling in the write-back shows up as a mismatch.
const std::string kSaved = std::string("%PDF-1.7\n\0\xff\xfe saved by the editor\n", 36) + std::string(70000, 'z');

// Builds the exact script the window must receive. It calls the saved-notice helper if the page
// has installed it, and otherwise logs a console warning instead of throwing. payload is spliced
// in as it is, so callers pass an already-encoded JSON object.
std::string toast_script(const std::string& payload) {
  return "if (window.__quillboxShowSavedToast) { window.__quillboxShowSavedToast(" + payload +
         "); } else { console.warn('[quillbox] toast helper not yet installed'); }";
}

class Mirror : public DocumentIo {};

// One successful save checks five things at once: the file's bytes, its permission bits, a single
// download request, a single notice script, and the three log lines in their order.
TEST_F(Mirror, writes_exactly_the_downloaded_bytes_keeps_the_mode_and_shows_the_notice) {
  fs::path local = local_document(kUuid, "report.pdf", "%PDF old");
  ::chmod(local.c_str(), 0640);
  serve_document(kUuid, kSaved);

  // run drives the asynchronous command to completion. The result carries either a JSON value or
  // an error string.
  auto answer = run(mirror_save_to_disk(app, kUuid));
  ASSERT_TRUE(answer) << answer.error();
  // A successful mirror answers JSON null rather than any status object.
  EXPECT_EQ(*answer, Json(nullptr));
  EXPECT_EQ(read_file(local), kSaved);
  // The content reaches the path through a temporary file that takes its place, so the 0640 set
  // above survives only if the write-back carries the old mode over to the new file.
  EXPECT_EQ(file_mode(local), 0640u);
  EXPECT_EQ(service().count("GET", "/api/document/" + kUuid + "/download"), 1u);
  // The notice reports the byte count in decimal: 36 + 70000 = 70036 for kSaved.
  std::string size = std::to_string(kSaved.size());
  // The payload keys come in the order name, path, size, and name is only the file name while path
  // is the full path.
  EXPECT_EQ(shell->window->scripts,
            std::vector<std::string>{toast_script(R"({"name":"report.pdf","path":")" + local.string() +
                                                  R"(","size":)" + size + "}")});
  // The download line separates uuid and path with U+2192. Comparing the whole log text also
  // proves that no other line, warning or error was written.
  EXPECT_EQ(logs->text(), "info [mirror] downloading " + kUuid + " \u2192 " + local.string() + "\n" +
                              "info [mirror] wrote " + size + " bytes to " + local.string() + "\n" +
                              "info [mirror] dispatching saved toast for " + local.string() + "\n");
  EXPECT_EQ(fs::directory_iterator(dir)->path(), local);  // no temporary file left beside it
}

TEST_F(Mirror, a_document_without_a_local_file_is_skipped) {
  fs::path local = local_document(kUuid, "report.pdf", "%PDF old");
  // Clearing the session state removes the uuid's registered local path, so the mirror finds
  // nothing to write to.
  reset_session_state(*app.state);  // what sign-out does
  auto answer = run(mirror_save_to_disk(app, kUuid));
  // value_or turns a rejection into a string that can never equal JSON null, so this asserts both
  // that the call succeeded and what it returned.
  EXPECT_EQ(answer.value_or("rejected"), Json(nullptr));
  EXPECT_EQ(read_file(local), "%PDF old");
  // The lookup fails before any network traffic, so not even the download is requested.
  EXPECT_TRUE(service().requests().empty());
  EXPECT_TRUE(shell->window->scripts.empty());
  EXPECT_EQ(logs->text(), "warning [mirror] no local path registered for uuid " + kUuid +
                              "; skipping mirror (the user reached this document without going through the Open "
                              "PDF / file-association flow)\n");
}

TEST_F(Mirror, a_failed_download_leaves_the_file_as_it_was) {
  fs::path local = local_document(kUuid, "report.pdf", "%PDF old");
  // A 500 answer to the download is turned into the error "Download failed: HTTP 500" before
  // anything on disk is touched.
  service().respond("GET", "/api/document/" + kUuid + "/download", standin::Canned::json(500, "{}"));
  EXPECT_EQ(error_of(run(mirror_save_to_disk(app, kUuid))), "Download failed: HTTP 500");
  EXPECT_EQ(read_file(local), "%PDF old");
  EXPECT_TRUE(shell->window->scripts.empty());
}

TEST_F(Mirror, a_folder_that_takes_no_new_file_leaves_the_file_as_it_was_and_says_so) {
  fs::path locked = dir / "locked";
  fs::create_directories(locked);
  fs::path mine = locked / "mine.pdf", theirs = locked / "theirs.pdf";
  write_file(mine, "%PDF old mine");
  write_file(theirs, "%PDF old theirs");
  ::chmod(mine.c_str(), 0604);
  // Passing a gid of -1 leaves the group as it is and only hands the file to the unprivileged
  // user.
  ASSERT_EQ(::chown(mine.c_str(), AsUnprivileged::kUid, static_cast<gid_t>(-1)), 0);
  ::chmod(locked.c_str(), 0555);
  // register_local_path stores the path together with the identity of the file found there now.
  // Later saves compare against that identity.
  register_local_path(*app.state, kUuid, mine, files::named_file(mine).value());
  register_local_path(*app.state, "theirs", theirs, files::named_file(theirs).value());
  serve_document(kUuid, kSaved);
  serve_document("theirs", kSaved);

  // While this object lives, the saves run as a user that the permission bits bind, so the 0555
  // folder refuses new entries.
  AsUnprivileged unprivileged;
  // The file is writable though its folder is not: it is still never written in place.
  std::string refused = "Nothing was written to " + mine.string() +
                        ": no temporary file can be made beside it (Permission denied (os error 13)).";
  // Error 13 is EACCES from creating the temporary file. The refusal names the path and the OS
  // error text.
  EXPECT_EQ(error_of(run(mirror_save_to_disk(app, kUuid))), refused);
  EXPECT_EQ(read_file(mine), "%PDF old mine");
  EXPECT_EQ(file_mode(mine), 0604u);
  // The same refusal text is also logged as a warning under the write target.
  EXPECT_NE(logs->text().find("warning [write] " + refused + "\n"), std::string::npos) << logs->text();
  EXPECT_TRUE(shell->window->scripts.empty());
  // Neither is writable: the same, and the file untouched.
  EXPECT_EQ(error_of(run(mirror_save_to_disk(app, "theirs"))),
            "Nothing was written to " + theirs.string() +
                ": no temporary file can be made beside it (Permission denied (os error 13)).");
  EXPECT_EQ(read_file(theirs), "%PDF old theirs");
  // The listing shows no temporary file was left in the locked folder by either attempt.
  EXPECT_EQ(listing(locked), (std::set<std::string>{"mine.pdf", "theirs.pdf"}));
}

TEST_F(Mirror, a_write_that_fails_after_the_temporary_file_leaves_nothing_behind) {
  // A directory stands where the document should be. The temporary file can be made and written in
  // dir, but putting it in the directory's place fails with EISDIR (21).
  fs::path folder = dir / "report.pdf";
  fs::create_directories(folder);
  register_local_path(*app.state, kUuid, folder, files::named_file(folder).value());
  serve_document(kUuid, kSaved);
  EXPECT_EQ(error_of(run(mirror_save_to_disk(app, kUuid))),
            "Nothing was written to " + folder.string() +
                ": its new content could not take its place (Is a directory (os error 21)).");
  EXPECT_TRUE(fs::is_empty(folder));
  // dir holds only the folder afterwards, so the temporary file written before the failed step was
  // removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The path is looked at again at each save: what is there now must be the file the document
// was opened from, or the file its last write-back put there.
TEST_F(Mirror, only_the_file_that_was_opened_is_written) {
  fs::path local = local_document(kUuid, "doc.pdf", "%PDF old");
  fs::path other = dir / "other.pdf", moved = dir / "moved.pdf";
  write_file(other, "%PDF the user's other file");
  serve_document(kUuid, kSaved);
  ASSERT_TRUE(run(mirror_save_to_disk(app, kUuid)));
  // The second save passes only because the identity recorded is updated to the file the first
  // save put at the path.
  ASSERT_TRUE(run(mirror_save_to_disk(app, kUuid))) << "the first save's file is the one to write next";

  fs::rename(local, moved);
  // The opened file is moved aside and a symlink to another file takes its name. This is caught as
  // a link before any identity comparison.
  fs::create_symlink(other, local);
  std::string refused = "Nothing was written to " + local.string() + ": it has become a symbolic link since the file was opened.";
  EXPECT_EQ(error_of(run(mirror_save_to_disk(app, kUuid))), refused);
  EXPECT_NE(logs->text().find("warning [write] " + refused + "\n"), std::string::npos) << logs->text();
  fs::remove(local);
  // A regular file with other content now sits at the path. It is not a link, but its identity
  // differs, which gives the second refusal.
  fs::copy_file(other, local);
  EXPECT_EQ(error_of(run(mirror_save_to_disk(app, kUuid))),
            "Nothing was written to " + local.string() + ": it is no longer the file that was opened.");
  EXPECT_EQ(read_file(other), "%PDF the user's other file");
  EXPECT_EQ(read_file(local), "%PDF the user's other file");
  // The moved file keeps what the two successful saves wrote. Moving it did not change its
  // identity.
  EXPECT_EQ(read_file(moved), kSaved);
  EXPECT_EQ(shell->window->scripts.size(), 2u) << "a notice for each save made, none for those refused";

  // Moving the last-written file back makes the path match the recorded identity again, so the
  // save is accepted.
  fs::rename(moved, local);
  EXPECT_TRUE(run(mirror_save_to_disk(app, kUuid)));
  // Only the document and the user's other file remain: moved.pdf is gone by the rename, and no
  // temporary file was left.
  EXPECT_EQ(listing(dir), (std::set<std::string>{"doc.pdf", "other.pdf"}));
}

TEST_F(Mirror, a_file_removed_since_it_was_opened_is_written_anew) {
  fs::path local = local_document(kUuid, "doc.pdf", "%PDF old");
  // With nothing at the path, the save creates the file instead of refusing, and the next save
  // accepts the file it created.
  fs::remove(local);
  serve_document(kUuid, kSaved);
  ASSERT_TRUE(run(mirror_save_to_disk(app, kUuid)));
  EXPECT_EQ(read_file(local), kSaved);
  ASSERT_TRUE(run(mirror_save_to_disk(app, kUuid)));
}

TEST_F(Mirror, a_link_is_written_through_and_stays_a_link) {
  fs::path real = dir / "real.pdf", link = dir / "link.pdf";
  write_file(real, "%PDF old");
  fs::create_symlink(real, link);
  // The link's own path is registered, and the identity is taken from named_file on the link.
  register_local_path(*app.state, kUuid, link, files::named_file(link).value());
  serve_document(kUuid, kSaved);
  ASSERT_TRUE(run(mirror_save_to_disk(app, kUuid)));
  // The link itself is not replaced by a regular file; the new bytes go to its target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), kSaved);
  // Pointed at another file since: refused, and neither file written.
  fs::path other = dir / "other.pdf";
  write_file(other, "%PDF other");
  fs::remove(link);
  // The link now points at a different file, so the identity check refuses the save and neither
  // file is touched.
  fs::create_symlink(other, link);
  EXPECT_EQ(error_of(run(mirror_save_to_disk(app, kUuid))),
            "Nothing was written to " + link.string() + ": it is no longer the file that was opened.");
  EXPECT_EQ(read_file(other), "%PDF other");
  EXPECT_EQ(read_file(real), kSaved);
}

// A save killed half-way (kill -9, a power cut) leaves its temporary file beside the document.
TEST_F(Mirror, the_next_write_back_removes_what_a_killed_save_left_and_nothing_else) {
  fs::path local = local_document(kUuid, "report.pdf", "%PDF old");
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Names with the .quillbox- prefix are candidates for cleanup, while .report.pdf.Kil1ed has a
  // different prefix. Every file except Now123 is backdated one hour below.
  for (const char* name : {".quillbox-Kil1ed", ".quillbox-Now123", ".quillbox-Held12", ".quillbox-long-name",
                           ".report.pdf.Kil1ed"}) {
    write_file(dir / name, "part");
    if (std::string_view(name) != ".quillbox-Now123") fs::last_write_time(dir / name, an_hour_ago);
  }
  // A save that is still writing holds its file locked.
  files::Fd held(::open((dir / ".quillbox-Held12").c_str(), O_RDONLY | O_CLOEXEC));
  // The exclusive lock is held through this descriptor for the whole test. The cleanup must leave
  // Held12 alone even though it is an hour old.
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  serve_document(kUuid, kSaved);
  ASSERT_TRUE(run(mirror_save_to_disk(app, kUuid)));
  EXPECT_EQ(read_file(local), kSaved);
  // Only the aged, unlocked file with the expected name pattern is removed.
  EXPECT_FALSE(fs::exists(dir / ".quillbox-Kil1ed"));
  // One of this run's saves may be writing it; a live save of another process; not our name
  // pattern.
  for (const char* kept : {".quillbox-Now123", ".quillbox-Held12", ".quillbox-long-name", ".report.pdf.Kil1ed"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
}

TEST(SavedToast, names_and_paths_stay_inside_their_string_literals) {
  // The path holds a quote, a backslash, a line feed, U+2028, angle brackets, an apostrophe and
  // the byte 0xFF. The last makes it invalid UTF-8.
  std::string path = "/tmp/a\"b\\c\n\u2028<b>'\xff.pdf";
  std::string name = "a\"b\\c\n\u2028<b>'\xff.pdf";
  // The name is text to read; the path, not being UTF-8, is carried as its file address.
  EXPECT_EQ(documents::saved_toast_script(path, 12),
            toast_script("{\"name\":" + js_string_literal(name) + ",\"path\":" +
                         js_string_literal("file:///tmp/a\"b\\c\n\u2028<b>'%FF.pdf") + ",\"size\":12}"));
  // js_string_literal escapes the quote, backslash, line feed and U+2028, leaves < and ' as they
  // are, and replaces the invalid byte with U+FFFD.
  EXPECT_EQ(js_string_literal(name), "\"a\\\"b\\\\c\\n\\u{2028}<b>'\uFFFD.pdf\"");
  // The path "/" has no file name, so the name falls back to document.pdf. A size of 0 is still
  // reported.
  EXPECT_EQ(documents::saved_toast_script("/", 0), toast_script(R"({"name":"document.pdf","path":"/","size":0})"));
}

TEST_F(Mirror, no_window_means_no_notice_and_no_log_line_for_it) {
  fs::path local = local_document(kUuid, "report.pdf", "%PDF old");
  serve_document(kUuid, kSaved);
  // With no window the notice step is skipped entirely, so neither a script nor its dispatch log
  // line appears.
  shell->has_window = false;
  ASSERT_TRUE(run(mirror_save_to_disk(app, kUuid)));
  EXPECT_EQ(read_file(local), kSaved);
  EXPECT_TRUE(shell->window->scripts.empty());
  EXPECT_EQ(logs->text().find("dispatching saved toast"), std::string::npos);
}

TEST_F(Mirror, a_notice_the_window_cannot_take_is_logged_and_the_file_is_still_written) {
  fs::path local = local_document(kUuid, "report.pdf", "%PDF old");
  serve_document(kUuid, kSaved);
  // The window's eval is made to fail with this message. The failure is logged as a warning after
  // the file is written and does not fail the save.
  shell->window->eval_failure = "The window \"main\" is closed.";
  ASSERT_TRUE(run(mirror_save_to_disk(app, kUuid)));
  EXPECT_EQ(read_file(local), kSaved);
  EXPECT_NE(logs->text().find("warning [mirror] eval failed: The window \"main\" is closed.\n"), std::string::npos)
      << logs->text();
}

}  // namespace
}  // namespace qb::doc_io_test
