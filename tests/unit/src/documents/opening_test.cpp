// Opening documents: local PDFs uploaded and remembered with their path, account documents
// opened by uuid, and the "Open PDF" dialog.
#include "case_name.hpp"
#include "config.hpp"
#include "documents/library.hpp"
#include "documents/opening.hpp"
#include "io_fixture.hpp"

namespace qb::doc_io_test {
namespace {

using namespace documents;

class Opening : public DocumentIo {
 public:
  // The private folder is one of the user's local folders, as the home page lists them.
  void SetUp() override {
    DocumentIo::SetUp();
    // Adds dir to the folder list, because upload_local_file only reads PDFs lying directly in a
    // listed folder (see PageSentPath).
    app.state->folder_store->list.with([&](auto& list) { list.push_back(dir.string()); });
  }
  std::size_t uploads() { return service().count("POST", "/en/document/upload"); }
  // The uuid of the i-th editor page the window was sent to.
  std::string editor_uuid_of_navigation(std::size_t i) {
    auto navigations = shell->window->navigations_copy();
    // EXPECT_GT records a failure without stopping the test, so the early return is what keeps
    // navigations[i] from reading past the end; "" is answered instead.
    EXPECT_GT(navigations.size(), i);
    if (navigations.size() <= i) return "";
    const std::string prefix = config::editor_document_url("");
    EXPECT_TRUE(navigations[i].starts_with(prefix)) << navigations[i];
    return navigations[i].substr(prefix.size());
  }
};

TEST_F(Opening, a_local_file_is_uploaded_registered_and_opened_in_the_editor_each_time) {
  sign_in();
  fs::path pdf = dir / "Annual report.pdf";
  write_file(pdf, "%PDF-1.4 local");
  // Uploading the same file twice makes two uploads and two navigations with different uuids, both
  // mapped to the same path.
  ASSERT_EQ(run(upload_local_file(app, pdf.string())).value_or("rejected"), Json(nullptr));
  ASSERT_EQ(run(upload_local_file(app, pdf.string())).value_or("rejected"), Json(nullptr));

  EXPECT_EQ(uploads(), 2u);
  std::string first = editor_uuid_of_navigation(0), second = editor_uuid_of_navigation(1);
  EXPECT_NE(first, second);
  for (const auto& uuid : {first, second}) {
    EXPECT_EQ(lookup_local_path(*app.state, uuid), std::optional<fs::path>(pdf));
    // Only the file name is answered, never the folder it lies in.
    EXPECT_EQ(local_file_for_uuid(app, uuid).value(), Json("Annual report.pdf"));
  }
  // The log line for the second opening names the URL built from the second uuid.
  EXPECT_NE(logs->text().find("info [nav] opening editor at " + config::editor_document_url(second) + "\n"),
            std::string::npos);
}

// What a later write-back must find at the path: the file that was read for the upload.
TEST_F(Opening, the_file_read_for_the_upload_is_remembered_with_whether_a_link_led_to_it) {
  sign_in();
  fs::path pdf = dir / "a.pdf", link = dir / "link.pdf";
  write_file(pdf, "%PDF-1.4 local");
  fs::create_symlink(pdf, link);
  ASSERT_TRUE(run(upload_local_file(app, pdf.string())));
  ASSERT_TRUE(run(upload_local_file(app, link.string())));
  // Both uploads must have recorded the link's target, and through_link is set only for the second
  // one, made through the symlink (i == 1).
  const files::FileId file = files::named_file(pdf).value().id;
  for (std::size_t i : {0u, 1u}) {
    auto local = lookup_local_file(*app.state, editor_uuid_of_navigation(i));
    ASSERT_TRUE(local);
    auto named = local->named.snapshot();
    EXPECT_EQ(named.id, file) << i;
    EXPECT_EQ(named.through_link, i == 1) << i;
  }
}

TEST_F(Opening, signed_out_nothing_is_read_shown_or_opened) {
  write_file(dir / "a.pdf", "%PDF");
  shell->dialog_answer = std::optional<std::string>((dir / "a.pdf").string());
  // Each of the three entry points refuses with the same text before any dialog, request or
  // navigation happens.
  EXPECT_EQ(error_of(run(upload_local_file(app, (dir / "a.pdf").string()))), "Please sign in first.");
  EXPECT_EQ(error_of(run(open_pdf_dialog(app))), "Please sign in first.");
  EXPECT_EQ(error_of(run(open_cloud_document(app, "some-uuid"))), "Please sign in first.");
  EXPECT_TRUE(shell->dialogs.empty());
  EXPECT_TRUE(service().requests().empty());
  EXPECT_TRUE(shell->window->navigations_copy().empty());
}

TEST_F(Opening, a_failed_upload_registers_nothing_and_leaves_the_window) {
  sign_in();
  // A missing file fails at reading, and the system's error text is passed through unchanged.
  EXPECT_EQ(error_of(run(upload_local_file(app, (dir / "gone.pdf").string()))),
            "No such file or directory (os error 2)");
  write_file(dir / "a.pdf", "%PDF");
  // This response has no "uuid", so the upload fails after the request, and nothing is registered
  // or opened.
  service().respond("POST", "/en/document/upload", standin::Canned::json(200, R"({"name":"a.pdf"})"));
  EXPECT_EQ(error_of(run(upload_local_file(app, (dir / "a.pdf").string()))), "Upload response missing uuid.");
  EXPECT_TRUE(app.state->inner.with([](AppStateInner& in) { return in.local_paths.empty(); }));
  EXPECT_TRUE(shell->window->navigations_copy().empty());
}

TEST_F(Opening, without_a_window_the_file_is_still_uploaded_and_registered) {
  sign_in();
  // Without a window there is no navigation and nothing is logged, yet the upload and the
  // registration still take place.
  shell->has_window = false;
  write_file(dir / "a.pdf", "%PDF");
  ASSERT_TRUE(run(upload_local_file(app, (dir / "a.pdf").string())));
  EXPECT_EQ(uploads(), 1u);
  EXPECT_EQ(app.state->inner.with([](AppStateInner& in) { return in.local_paths.size(); }), 1u);
  EXPECT_EQ(logs->text(), "");
}

TEST_F(Opening, a_pending_pdf_is_opened_only_when_signed_in_and_kept_otherwise) {
  EXPECT_EQ(run(upload_pending_pdf(app)).value_or("rejected"), Json(nullptr));  // nothing pending
  fs::path pdf = dir / "pending.pdf";
  write_file(pdf, "%PDF");
  set_pending_pdf(*app.state, pdf.string());
  // Signed out, the pending path is answered with null, not uploaded, and kept, so
  // take_pending_pdf still finds it.
  EXPECT_EQ(run(upload_pending_pdf(app)).value_or("rejected"), Json(nullptr));
  EXPECT_EQ(take_pending_pdf(*app.state), std::optional<std::string>(pdf.string()));
  EXPECT_EQ(uploads(), 0u);

  sign_in();
  set_pending_pdf(*app.state, pdf.string());
  ASSERT_TRUE(run(upload_pending_pdf(app)));
  EXPECT_EQ(lookup_local_path(*app.state, editor_uuid_of_navigation(0)), std::optional<fs::path>(pdf));
  // A failed upload does not put the path back.
  set_pending_pdf(*app.state, (dir / "gone.pdf").string());
  // The upload takes the pending path even when it then fails, so nothing is left to take
  // afterwards.
  EXPECT_EQ(error_of(run(upload_pending_pdf(app))), "No such file or directory (os error 2)");
  EXPECT_EQ(take_pending_pdf(*app.state), std::nullopt);
}

// The home page lists such a name as text, and its path as the file address that names it.
TEST_F(Opening, a_listed_name_that_is_not_utf8_uploads_the_real_file) {
  sign_in();
  // "\xE9" on its own is not valid UTF-8, so the listing shows U+FFFD, and page_path must give a
  // form that still reaches these exact bytes.
  fs::path pdf = dir / "caf\xE9.pdf";
  write_file(pdf, "%PDF-1.4 latin-1 name");
  auto listed = list_folder(dir.string());
  ASSERT_EQ(listed.files.size(), 1u);
  EXPECT_EQ(listed.files[0].name, "caf\uFFFD.pdf");
  std::string scratch;
  auto answered = run(upload_local_file(app, page_path(listed, listed.files[0], scratch)));
  ASSERT_TRUE(answered) << answered.error();
  auto uploaded = service().requests("POST", "/en/document/upload");
  ASSERT_EQ(uploaded.size(), 1u);
  // The body carries the real file's content, while the multipart file name is the replaced text
  // name.
  EXPECT_NE(uploaded[0].body.find("%PDF-1.4 latin-1 name"), std::string::npos);
  EXPECT_NE(uploaded[0].body.find("filename=\"caf\uFFFD.pdf\""), std::string::npos);
  EXPECT_EQ(lookup_local_path(*app.state, editor_uuid_of_navigation(0)), std::optional<fs::path>(pdf));
}

TEST_F(Opening, an_account_document_opens_by_uuid_and_is_not_local) {
  sign_in();
  // An account document only navigates: it makes no service request and has no local name.
  ASSERT_TRUE(run(open_cloud_document(app, "acc-123")));
  EXPECT_EQ(shell->window->navigations_copy(), std::vector<std::string>{config::editor_document_url("acc-123")});
  EXPECT_EQ(local_file_for_uuid(app, "acc-123").value(), Json(nullptr));
  EXPECT_TRUE(service().requests().empty());
  shell->has_window = false;
  // Without a window the opening still answers null.
  EXPECT_EQ(run(open_cloud_document(app, "acc-456")).value_or("rejected"), Json(nullptr));
}

struct PathCase {
  const char* name;
  std::string path;  // under the listed folder "/srv/docs"
  bool taken;
};

class PageSentPath : public Opening, public ::testing::WithParamInterface<PathCase> {};

// A path that passes the folder check fails only at reading, since "/srv/docs" does not exist
// here, so no case ever reaches the service.
TEST_P(PageSentPath, only_a_pdf_directly_in_a_local_folder_is_read) {
  sign_in();
  // Replaces the list so "/srv/docs" is the only local folder and dir no longer counts.
  app.state->folder_store->list.with([&](auto& list) { list = {"/srv/docs"}; });
  auto answer = run(upload_local_file(app, GetParam().path));
  // A listed PDF goes on to the upload, where the missing file stops it.
  EXPECT_EQ(error_of(answer), GetParam().taken ? "No such file or directory (os error 2)"
                                               : "Only PDFs in your local folders can be opened this way.");
  EXPECT_TRUE(service().requests().empty());
}

// Accepted are a capital extension and a doubled slash; refused are deeper folders, ".." steps
// (also as "%2F"-escaped text), non-PDF names, a bare ".pdf", relative paths and NUL bytes; the
// raw NUL case keeps its NUL by giving the length 21.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageSentPath,
    ::testing::Values(PathCase{"listed_pdf", "/srv/docs/a.pdf", true},
                      PathCase{"extension_in_capitals", "/srv/docs/A.PDF", true},
                      PathCase{"doubled_slash", "/srv/docs//a.pdf", true},
                      PathCase{"other_folder", "/etc/a.pdf", false},
                      PathCase{"subfolder", "/srv/docs/deeper/a.pdf", false},
                      PathCase{"climbing_out", "/srv/docs/../secret/a.pdf", false},
                      PathCase{"climbing_out_to_the_name", "/srv/docs/a.pdf/..", false},
                      PathCase{"not_a_pdf", "/srv/docs/id_rsa", false},
                      PathCase{"dot_file", "/srv/docs/.pdf", false},
                      PathCase{"relative", "a.pdf", false},
                      // What the home page lists for a name that is not UTF-8.
                      PathCase{"carried_name", "file:///srv/docs/caf%E9.pdf", true},
                      PathCase{"carried_out_of_the_folder", "file:///srv/docs/..%2Fsecret%2Fa.pdf", false},
                      // A NUL would cut the path short at the system: "id_rsa" is no PDF.
                      PathCase{"nul_before_the_extension", std::string("/srv/docs/id_rsa\0.pdf", 21), false},
                      PathCase{"carried_nul", "file:///srv/docs/id_rsa%00.pdf", false}),
    [](const auto& info) { return testing::case_name(info.param.name); });

// The path registered for uuid "u" and the JSON answered for it.
struct NameCase {
  const char* name;
  std::string registered;
  Json answer;
};

class LocalFileName : public DocumentIo, public ::testing::WithParamInterface<NameCase> {};

// The answer is the path's last component, with invalid UTF-8 replaced, or null when the path is
// empty or ends in "/", "." or "..".
TEST_P(LocalFileName, answers_the_file_name_and_never_a_folder) {
  register_local_path(*app.state, "u", GetParam().registered, {});
  EXPECT_EQ(local_file_for_uuid(app, "u").value(), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalFileName,
    ::testing::Values(NameCase{"absolute", "/home/ann/Documents/report.pdf", "report.pdf"},
                      NameCase{"relative", "report.pdf", "report.pdf"},
                      NameCase{"invalid_utf8_replaced", "/home/ann/r\xe9sum\xe9.pdf", "r\uFFFDsum\uFFFD.pdf"},
                      NameCase{"root", "/", nullptr}, NameCase{"parent_step", "/home/ann/..", nullptr},
                      NameCase{"own_folder", "/home/ann/.", nullptr}, NameCase{"trailing_slash", "/home/ann/", nullptr},
                      NameCase{"empty", "", nullptr}),
    [](const auto& info) { return testing::case_name(info.param.name); });

}  // namespace
}  // namespace qb::doc_io_test
