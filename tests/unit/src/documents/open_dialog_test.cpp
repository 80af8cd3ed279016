// open_pdf_dialog: the "Open PDF" dialog's answer, cancel and close.
#include "case_name.hpp"
#include "config.hpp"
#include "documents/opening.hpp"
#include "io_fixture.hpp"

namespace qb::doc_io_test {
namespace {

using documents::open_pdf_dialog;

// Signs in before each test and writes a real PDF at "picked file.pdf"; the space in the name is
// what a file address must carry as "%20" to reach it.
class OpenDialog : public DocumentIo {
 public:
  void SetUp() override {
    DocumentIo::SetUp();
    sign_in();
    pdf = dir / "picked file.pdf";
    write_file(pdf, "%PDF picked");
  }
  fs::path pdf;
};

TEST_F(OpenDialog, the_picked_file_is_uploaded_and_opened) {
  // The outer optional set means the dialog replies, and the inner one set means a path was
  // picked.
  shell->dialog_answer = std::optional<std::string>(pdf.string());
  ASSERT_EQ(run(open_pdf_dialog(app)).value_or("rejected"), Json(nullptr));
  ASSERT_EQ(shell->dialogs.size(), 1u);
  const auto& dialog = shell->dialogs[0];
  EXPECT_EQ(dialog.title, "Open PDF");
  EXPECT_EQ(dialog.default_name, std::nullopt);
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].name, "PDF Documents");
  EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"pdf"});

  auto navigations = shell->window->navigations_copy();
  ASSERT_EQ(navigations.size(), 1u);
  // Each editor URL is the URL built for an empty uuid followed by the uuid, so cutting that
  // prefix's length off leaves the uuid the upload answered with.
  std::string uuid = navigations[0].substr(config::editor_document_url("").size());
  EXPECT_EQ(lookup_local_path(*app.state, uuid), std::optional<fs::path>(pdf));
}

TEST_F(OpenDialog, a_file_address_is_opened_as_its_path) {
  // The "%20" must be decoded back to the space, or the registered path would not equal pdf.
  shell->dialog_answer = std::optional<std::string>("file://" + dir.string() + "/picked%20file.pdf");
  ASSERT_TRUE(run(open_pdf_dialog(app)));
  // Collects every registered local path inside inner.with, so exactly one entry, the decoded
  // path, must be there.
  auto paths = app.state->inner.with([](AppStateInner& in) {
    std::vector<fs::path> out;
    for (const auto& entry : in.local_paths) out.push_back(entry.second->path);
    return out;
  });
  EXPECT_EQ(paths, std::vector<fs::path>{pdf});
}

struct NoFileCase {
  const char* name;
  std::optional<std::optional<std::string>> answer;  // outer empty: the dialog drops the channel
};

class OpenDialogWithoutFile : public OpenDialog, public ::testing::WithParamInterface<NoFileCase> {};

// Cancelling, dropping the channel, a web address and a file address with a host all end the same
// way: null without error, the one dialog shown, no service request and no navigation.
TEST_P(OpenDialogWithoutFile, answers_null_and_leaves_the_window_where_it_was) {
  shell->dialog_answer = GetParam().answer;
  EXPECT_EQ(run(open_pdf_dialog(app)).value_or("rejected"), Json(nullptr));
  EXPECT_EQ(shell->dialogs.size(), 1u);
  EXPECT_TRUE(service().requests().empty());
  EXPECT_TRUE(shell->window->navigations_copy().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenDialogWithoutFile,
    ::testing::Values(NoFileCase{"cancelled", std::optional<std::string>{}},
                      NoFileCase{"closed_without_answer", std::nullopt},
                      NoFileCase{"web_address", std::optional<std::string>("https://example.com/a.pdf")},
                      NoFileCase{"remote_file_address", std::optional<std::string>("file://server/a.pdf")}),
    [](const auto& info) { return testing::case_name(info.param.name); });

}  // namespace
}  // namespace qb::doc_io_test
