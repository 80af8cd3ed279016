// save_as_for_uuid: the "Save PDF As" dialog, then the download written where the user chose.
#include "case_name.hpp"
#include "documents/saving.hpp"
#include "io_fixture.hpp"

namespace qb::doc_io_test {
namespace {

using documents::save_as_for_uuid;

const std::string kUuid = "9b2e4c1d-0a3f-4d5e-8f6a-7b8c9d0e1f2a";
// 23 bytes long, the size the page script must report.
const std::string kSaved = "%PDF-1.7 the saved copy";

class SaveAs : public DocumentIo {
 public:
  // Each test starts signed in, with kUuid's download serving kSaved.
  void SetUp() override {
    DocumentIo::SetUp();
    sign_in();
    serve_document(kUuid, kSaved);
  }
  // Counts the download requests made for kUuid.
  std::size_t downloads_made() { return service().count("GET", "/api/document/" + kUuid + "/download"); }
};

TEST_F(SaveAs, writes_the_download_where_the_user_chose_and_registers_nothing) {
  // Registers a local file for kUuid, whose name the dialog then proposes.
  fs::path local = local_document(kUuid, "Quarterly report.pdf", "%PDF original");
  fs::path chosen = dir / "copy.pdf";
  shell->dialog_answer = std::optional<std::string>(chosen.string());

  auto answer = run(save_as_for_uuid(app, kUuid));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json(nullptr));
  ASSERT_EQ(shell->dialogs.size(), 1u);
  const auto& dialog = shell->dialogs[0];
  EXPECT_EQ(dialog.title, "Save PDF As");
  EXPECT_EQ(dialog.default_name, std::optional<std::string>("Quarterly report.pdf"));
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].name, "PDF Documents");
  EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"pdf"});

  EXPECT_EQ(read_file(chosen), kSaved);
  // The copy leaves both the original file and kUuid's registration to it untouched.
  EXPECT_EQ(read_file(local), "%PDF original");
  EXPECT_EQ(lookup_local_path(*app.state, kUuid), std::optional<fs::path>(local));
  // Exactly one script reaches the window, carrying the new file's name, full path and size.
  ASSERT_EQ(shell->window->scripts.size(), 1u);
  EXPECT_NE(shell->window->scripts[0].find(R"({"name":"copy.pdf","path":")" + chosen.string() + R"(","size":23})"),
            std::string::npos);
}

TEST_F(SaveAs, a_document_without_a_local_file_proposes_document_pdf) {
  // A cancelled dialog; with no local file the proposed name falls back to "document.pdf".
  shell->dialog_answer = std::optional<std::string>{};
  ASSERT_TRUE(run(save_as_for_uuid(app, kUuid)));
  ASSERT_EQ(shell->dialogs.size(), 1u);
  EXPECT_EQ(shell->dialogs[0].default_name, std::optional<std::string>("document.pdf"));
}

TEST_F(SaveAs, signed_out_is_refused_before_any_dialog) {
  set_signed_in(*app.state, false);
  EXPECT_EQ(error_of(run(save_as_for_uuid(app, kUuid))), "Please sign in first.");
  EXPECT_TRUE(shell->dialogs.empty());
  EXPECT_EQ(downloads_made(), 0u);
}

struct DialogCase {
  const char* name;
  std::optional<std::optional<std::string>> answer;  // outer empty: the dialog drops the channel
  std::string rejection;                             // "" for the answer null
};

class SaveAsDialog : public SaveAs, public ::testing::WithParamInterface<DialogCase> {};

// Only the dropped channel rejects, with "channel closed"; a web or host address answers null like
// a cancel, and in no case is anything downloaded or any script sent.
TEST_P(SaveAsDialog, without_a_local_path_nothing_is_downloaded_or_written) {
  const auto& c = GetParam();
  shell->dialog_answer = c.answer;
  auto answer = run(save_as_for_uuid(app, kUuid));
  if (c.rejection.empty()) { EXPECT_EQ(answer.value_or("rejected"), Json(nullptr)); }
  else EXPECT_EQ(error_of(answer), c.rejection);
  EXPECT_EQ(downloads_made(), 0u);
  EXPECT_TRUE(shell->window->scripts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveAsDialog,
    ::testing::Values(DialogCase{"cancelled", std::optional<std::string>{}, ""},
                      DialogCase{"closed_without_answer", std::nullopt, "channel closed"},
                      DialogCase{"web_address", std::optional<std::string>("https://example.com/x.pdf"), ""},
                      DialogCase{"remote_file_address", std::optional<std::string>("file://server/x.pdf"), ""}),
    [](const auto& info) { return testing::case_name(info.param.name); });

TEST_F(SaveAs, a_file_address_is_written_at_its_path) {
  fs::path chosen = dir / "my copy.pdf";
  // The "%20" is decoded, so the copy lands at "my copy.pdf".
  shell->dialog_answer = std::optional<std::string>("file://" + dir.string() + "/my%20copy.pdf");
  ASSERT_TRUE(run(save_as_for_uuid(app, kUuid)));
  EXPECT_EQ(read_file(chosen), kSaved);
}

// Save As over the file the document was opened from is that file's write-back: the saves
// after it still write there.
TEST_F(SaveAs, over_the_opened_file_later_saves_still_write_it) {
  fs::path local = local_document(kUuid, "report.pdf", "%PDF original");
  // Choosing the opened file's own path makes this Save As its write-back.
  shell->dialog_answer = std::optional<std::string>(local.string());
  ASSERT_TRUE(run(save_as_for_uuid(app, kUuid)));
  EXPECT_EQ(read_file(local), kSaved);
  // A newer download proves the next mirror_save_to_disk writes the same path again.
  serve_document(kUuid, kSaved + " again");
  auto saved = run(documents::mirror_save_to_disk(app, kUuid));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(local), kSaved + " again");
}

TEST_F(SaveAs, failures_reject_with_their_own_text_and_write_nothing) {
  fs::path chosen = dir / "copy.pdf";
  shell->dialog_answer = std::optional<std::string>(chosen.string());
  // A 404 download rejects with its status, before the chosen file is created.
  service().respond("GET", "/api/document/" + kUuid + "/download", standin::Canned::json(404, "{}"));
  EXPECT_EQ(error_of(run(save_as_for_uuid(app, kUuid))), "Download failed: HTTP 404");
  EXPECT_FALSE(fs::exists(chosen));

  serve_document(kUuid, kSaved);
  // Its folder does not exist, so no temporary file can be made beside the target, and nothing is
  // written.
  shell->dialog_answer = std::optional<std::string>((dir / "missing" / "copy.pdf").string());
  EXPECT_EQ(error_of(run(save_as_for_uuid(app, kUuid))),
            "Nothing was written to " + (dir / "missing" / "copy.pdf").string() +
                ": no temporary file can be made beside it (No such file or directory (os error 2)).");
  EXPECT_TRUE(shell->window->scripts.empty());
}

}  // namespace
}  // namespace qb::doc_io_test
