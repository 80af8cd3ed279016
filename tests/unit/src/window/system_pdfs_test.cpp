/*
 * Tests how launch arguments and file-manager addresses become the path of a PDF to open.
 * find_pdf_arg skips the program name, resolves a relative argument against a given folder or,
 * when that is empty, the process's own, decodes file: addresses, and returns the first path that
 * exists. handle_second_instance and handle_open_documents leave their choice pending in the
 * shared AppState for take_pending_pdf, and the fake shell counts how often the window was
 * unminimized and focused. TempDir gives each test its own folder with two PDFs and a directory
 * named like one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_shell.hpp"
#include "log_capture.hpp"
#include "documents/local_names.hpp"
#include "window/system_pdfs.hpp"
#include "private_dir.hpp"
#include "working_dir.hpp"

namespace {

namespace fs = std::filesystem;

// "Report.PDF" has an upper-case extension and "x.pdf" is a directory, so the tests can show that
// case and file type do not matter to find_pdf_arg.
struct TempDir {
  qb::testing::PrivateDir tmp{"qb-handover"};
  fs::path path = tmp.path();
  TempDir() {
    std::ofstream(path / "Report.PDF") << "%PDF";
    std::ofstream(path / "a.pdf") << "%PDF";
    fs::create_directories(path / "x.pdf");
  }
  // Returns the string form that find_pdf_arg returns, so results compare directly.
  std::string file(const char* name) const { return (path / name).string(); }
};

TEST(FindPdfArg, picks_the_first_existing_pdf_after_the_program_name) {
  TempDir d;
  using V = std::vector<std::string>;
  EXPECT_EQ(qb::find_pdf_arg(V{}), std::nullopt);
  // The first element is always taken as the program name, so even an existing PDF there is not
  // picked.
  EXPECT_EQ(qb::find_pdf_arg(V{d.file("a.pdf")}), std::nullopt);  // the program's own name
  EXPECT_EQ(qb::find_pdf_arg(V{"prog", "-flag", d.file("Report.PDF")}), d.file("Report.PDF"));
  EXPECT_EQ(qb::find_pdf_arg(V{"prog", d.file("missing.pdf"), d.file("a.pdf")}), d.file("a.pdf"));
  EXPECT_EQ(qb::find_pdf_arg(V{"prog", d.file("missing.pdf")}), std::nullopt);
  // A directory whose name ends in .pdf is still accepted.
  EXPECT_EQ(qb::find_pdf_arg(V{"prog", d.file("x.pdf")}), d.file("x.pdf"));  // existence only
  EXPECT_EQ(qb::find_pdf_arg(V{"prog", d.file("a.pdf.txt")}), std::nullopt);
}

TEST(FindPdfArg, relative_paths_of_a_second_launch_use_its_working_directory) {
  TempDir d;
  EXPECT_EQ(qb::find_pdf_arg({"prog", "a.pdf"}, d.path.string()), d.file("a.pdf"));
  // With "/" as the folder, the relative name is looked up in the root, where there is no a.pdf.
  EXPECT_EQ(qb::find_pdf_arg({"prog", "a.pdf"}, "/"), std::nullopt);
}

// Whatever folder the name is relative to, the path that comes back is whole: it is what gets
// registered, written back and handed to the system.
TEST(FindPdfArg, a_relative_path_comes_back_absolute) {
  TempDir d;
  fs::create_directories(d.path / "sub");
  struct Row {
    const char* arg;
    std::string cwd;
    std::string expected;
  } rows[] = {
      {"a.pdf", "", d.file("a.pdf")},  // the process's own folder
      {"./a.pdf", "", d.file("a.pdf")},
      {"a.pdf", d.path.string(), d.file("a.pdf")},
      {"./a.pdf", d.path.string() + "/", d.file("a.pdf")},
      {"Report.PDF", d.path.string(), d.file("Report.PDF")},
      // ".." stays: past a symbolic link folding it would name another file.
      {"../a.pdf", (d.path / "sub").string(), (d.path / "sub" / ".." / "a.pdf").string()},
  };
  // Set before the loop so that rows with an empty folder resolve against d.path.
  qb::testing::WorkingDir in(d.path);
  for (const auto& row : rows) {
    auto found = qb::find_pdf_arg({"prog", row.arg}, row.cwd);
    EXPECT_EQ(found, row.expected) << row.arg << " in " << row.cwd;
    // The check on found keeps the dereference off an empty result.
    EXPECT_TRUE(found && fs::path(*found).is_absolute()) << row.arg;
  }
}

struct Fixture {
  std::shared_ptr<qb::testing::FakeShell> shell = std::make_shared<qb::testing::FakeShell>();
  qb::App app{shell, std::make_shared<qb::AppState>(), {"prog"}};
};

TEST(SecondInstance, records_the_pdf_and_brings_the_window_forward) {
  TempDir d;
  Fixture f;
  // "Report.PDF" is relative, so it is found only because it is resolved against the second
  // launch's folder d.path; the window is raised exactly once.
  qb::handle_second_instance(f.app, {"prog", "-flag", "Report.PDF"}, d.path.string());
  EXPECT_EQ(qb::take_pending_pdf(*f.app.state), d.file("Report.PDF"));
  EXPECT_EQ(f.shell->window->unminimized.load(), 1);
  EXPECT_EQ(f.shell->window->focused.load(), 1);
}

TEST(SecondInstance, a_relative_pdf_means_the_file_in_the_second_launchs_folder) {
  TempDir here, there;
  // Both folders hold a.pdf, so only resolving against the second launch's folder gives the
  // expected path, not the process's folder here.
  qb::testing::WorkingDir in(here.path);
  Fixture f;
  qb::handle_second_instance(f.app, {"prog", "./a.pdf"}, there.path.string());
  EXPECT_EQ(qb::take_pending_pdf(*f.app.state), there.file("a.pdf"));
}

TEST(SecondInstance, a_missing_pdf_records_nothing_but_still_focuses) {
  Fixture f;
  // Even when no PDF is found, the window is still brought forward.
  qb::handle_second_instance(f.app, {"prog", "/no/such.pdf"}, "/");
  EXPECT_EQ(qb::take_pending_pdf(*f.app.state), std::nullopt);
  EXPECT_EQ(f.shell->window->focused.load(), 1);
}

TEST(OpenDocuments, only_lower_case_pdf_extensions_of_file_addresses) {
  Fixture f;
  // Unlike find_pdf_arg, this path accepts only a lower-case ".pdf" extension, so b.PDF is
  // dropped.
  qb::handle_open_documents(f.app, {"file:///tmp/a.pdf", "file:///tmp/b.PDF"});
  EXPECT_EQ(qb::take_pending_pdf(*f.app.state), "/tmp/a.pdf");
  // A non-file scheme, a name that is only ".pdf", and a name without an extension each leave
  // nothing pending.
  qb::handle_open_documents(f.app, {"https://example.com/c.pdf", "file:///tmp/.pdf", "file:///tmp/noext"});
  EXPECT_EQ(qb::take_pending_pdf(*f.app.state), std::nullopt);
  qb::handle_open_documents(f.app, {"file:///tmp/My%20Doc.pdf", "file:///tmp/later.pdf"});
  // When two addresses qualify, the later one is the one left pending; the decoding of the escaped
  // space is checked separately below.
  EXPECT_EQ(qb::take_pending_pdf(*f.app.state), "/tmp/later.pdf");  // the later file replaces
  EXPECT_EQ(qb::documents::file_uri_to_path("file:///tmp/My%20Doc.pdf"), "/tmp/My Doc.pdf");
}

}  // namespace

namespace {

// What the file manager hands over: addresses, on the command line or through "open".
TEST(FileAddresses, a_file_address_is_its_path_and_anything_else_names_no_file) {
  TempDir d;
  std::ofstream(d.path / "a b.pdf") << "%PDF";
  std::string a_b = "file://" + d.path.string() + "/a%20b.pdf";
  // An empty host and "localhost" both mean this machine, and %20 decodes to a space before the
  // existence check.
  EXPECT_EQ(qb::find_pdf_arg({"prog", a_b}), d.file("a b.pdf"));
  EXPECT_EQ(qb::find_pdf_arg({"prog", "file://localhost" + d.path.string() + "/a.pdf"}), d.file("a.pdf"));
  struct Row {
    const char* name;
    std::string address;
  } refused[] = {{"nul_before_the_extension", "file://" + d.path.string() + "/Report.PDF%00.pdf"},
                 {"another_host", "file://elsewhere" + d.path.string() + "/a.pdf"},
                 {"not_a_file_address", "https://example.com/a.pdf"}};
  // Each refused address is rejected by the decoder itself and so also by find_pdf_arg.
  for (const auto& row : refused) {
    EXPECT_EQ(qb::documents::file_uri_to_path(row.address), std::nullopt) << row.name;
    EXPECT_EQ(qb::find_pdf_arg({"prog", row.address}), std::nullopt) << row.name;
  }
  // "%2F" decodes to a slash inside the path: it names the file it spells.
  EXPECT_EQ(qb::documents::file_uri_to_path("file:///tmp%2Fa.pdf"), "/tmp/a.pdf");
}

TEST(FileAddresses, an_open_of_a_text_file_smuggled_behind_a_nul_is_ignored_and_logged) {
  Fixture f;
  qb::testing::LogCapture log("quillbox_desktop_lib");
  qb::handle_open_documents(f.app, {"file:///tmp/notes.txt%00.pdf"});
  EXPECT_EQ(qb::take_pending_pdf(*f.app.state), std::nullopt);
  // The warning shows the raw address and the reason, tagged with "[open]".
  EXPECT_EQ(log.text(), "warning [open] ignored file:///tmp/notes.txt%00.pdf: not a local file\n");
}

}  // namespace
