/*
 * Tests how a call name finds its command, how arguments are checked and converted before any
 * command body runs, and how shell commands act through a fake shell that records what it would
 * open, reveal, navigate to or run. Each test builds a Fixture whose App shares that fake shell
 * and a fresh state. Fixture::call sends a Call with a recording responder through
 * dispatch_command and returns whether the name was handled. Path commands first check the path
 * against what this run wrote or registered and the stored folders, then check that the file
 * exists, then check its type. Task commands answer later from their own task, so their answer is
 * waited for.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/dispatch.hpp"
#include "documents/known_paths.hpp"
#include "fake_shell.hpp"
#include "private_dir.hpp"
#include "recording_responder.hpp"

namespace {

using qb::testing::FakeShell;
using qb::testing::RecordingResponder;
using Json = qb::shell::Json;

// Built fresh for each test. The App shares the fake shell, so a test reads back
// shell->opened_paths and the rest after a call.
struct Fixture {
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  qb::App app{shell, std::make_shared<qb::AppState>(), {"quillbox-desktop"}};

  // Dispatches on this thread and returns the answer of a main-thread command.
  std::pair<bool, std::shared_ptr<RecordingResponder>> call(const std::string& name, Json args) {
    // The responder is shared between the Call and the caller, so its answer can be read after
    // dispatch returns.
    auto r = std::make_shared<RecordingResponder>();
    qb::shell::Call c{name, std::move(args), r};
    // false means no command has this name; the responder is then never answered.
    bool handled = qb::dispatch_command(app, c);
    return {handled, r};
  }
};

// Lookup is exact: no case folding and no trimming, so each variant of go_home is an unknown name.
TEST(Dispatch, names_must_match_exactly) {
  Fixture f;
  for (const char* name : {"Go_home", "go_home ", " go_home", "GO_HOME", "nothing"}) {
    auto [handled, r] = f.call(name, Json::object());
    EXPECT_FALSE(handled) << name;
    EXPECT_FALSE(r->answered()) << name;
  }
  EXPECT_TRUE(f.call("go_home", Json::object()).first);
}

// name labels the case; rejection is the exact message take_args must return.
struct ArgCase {
  const char* name;
  const char* command;
  Json args;
  const char* rejection;
};

class ArgTaking : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgTaking, rejects_missing_and_ill_typed_arguments_before_the_body) {
  const auto& c = GetParam();
  const qb::Command* command = nullptr;
  // A command name absent from the table leaves the pointer null, which the next assertion
  // reports.
  for (const auto& entry : qb::command_table())
    if (entry.name == c.command) command = &entry;
  ASSERT_NE(command, nullptr) << c.command;
  // take_args takes the arguments by non-const reference, so the parameter's args are copied
  // first.
  Json args = c.args;
  auto r = qb::take_args(*command, args);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), c.rejection);
}

// Every message has the form "invalid args `key` for command `name`: reason". A null args value is
// treated like an object lacking the key. With one login field present, the message names only the
// other.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgTaking,
    ::testing::Values(
        ArgCase{"open_path_without_path", "open_path", Json::object(),
                "invalid args `path` for command `open_path`: command open_path missing required key path"},
        ArgCase{"open_path_with_a_number", "open_path", Json{{"path", 5}},
                "invalid args `path` for command `open_path`: invalid type: integer `5`, expected a string"},
        ArgCase{"open_external_without_an_object", "open_external", Json(nullptr),
                "invalid args `url` for command `open_external`: command open_external missing required key url"},
        ArgCase{"login_without_password", "login", Json{{"email", "a@b.c"}},
                "invalid args `password` for command `login`: command login missing required key password"},
        ArgCase{"login_without_email", "login", Json{{"password", "x"}},
                "invalid args `email` for command `login`: command login missing required key email"}),
    [](const auto& info) { return std::string(info.param.name); });

// The command is built here: a Text filename and a Bytes list, run as a task. Elements must be
// integers from 0 to 255. 256 and -1 are out of range, and a string element or a whole string is
// the wrong type.
TEST(ArgTaking, bytes_are_a_list_of_integers_from_0_to_255) {
  qb::Command command{"save_downloaded_file", {{"filename", qb::ArgType::Text}, {"bytes", qb::ArgType::Bytes}},
                      qb::Runs::Task, {}, {}};
  auto with = [&](Json bytes) {
    Json args{{"filename", "a.pdf"}, {"bytes", bytes}};
    return qb::take_args(command, args);
  };
  const std::string prefix = "invalid args `bytes` for command `save_downloaded_file`: ";
  EXPECT_EQ(with(Json::array({1, 256})).error(), prefix + "invalid value: integer `256`, expected u8");
  EXPECT_EQ(with(Json::array({-1})).error(), prefix + "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(with(Json::array({"a"})).error(), prefix + "invalid type: a string, expected u8");
  EXPECT_EQ(with(Json("abc")).error(), prefix + "invalid type: a string, expected a sequence");
  auto ok = with(Json::array({0, 37, 255}));
  ASSERT_TRUE(ok.has_value());
  // take<T>(1) reads the second declared argument, bytes, by position.
  EXPECT_EQ(ok->take<std::vector<std::uint8_t>>(1), (std::vector<std::uint8_t>{0, 37, 255}));
  // A long list arrives read into bytes already; a text is refused as before.
  auto packed = with(Json::binary({0, 37, 255}));
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(packed->take<std::vector<std::uint8_t>>(1), (std::vector<std::uint8_t>{0, 37, 255}));
  qb::Command text_only{"t", {{"bytes", qb::ArgType::Text}}, qb::Runs::Task, {}, {}};
  Json binary_args{{"bytes", Json::binary({1})}};
  EXPECT_EQ(qb::take_args(text_only, binary_args).error(),
            "invalid args `bytes` for command `t`: invalid type: a sequence, expected a string");
}

// A known name counts as handled even when its arguments fail. The rejection goes through the
// responder, and the shell is never reached.
TEST(Dispatch, a_missing_argument_rejects_through_the_responder) {
  Fixture f;
  auto [handled, r] = f.call("open_path", Json::object());
  EXPECT_TRUE(handled);
  EXPECT_EQ(r->rejection(), "invalid args `path` for command `open_path`: command open_path missing required key path");
  EXPECT_TRUE(f.shell->opened_paths.empty());
}

TEST(ShellCommands, open_external_takes_only_lower_case_http_prefixes) {
  struct Row {
    const char* url;
    bool opened;
  };
  for (auto row : {Row{"https://quillbox.com/pricing", true}, Row{"http://", true}, Row{"https://quillbox.com/a?b=c#d", true},
                   Row{"HTTPS://quillbox.com", false}, Row{"ftp://quillbox.com", false},
                   Row{" https://quillbox.com", false}, Row{"mailto:a@b.c", false},
                   // One address, or none: nothing a handler could read as two.
                   Row{"https://quillbox.com/a\nhttps://elsewhere.example", false},
                   Row{"https://quillbox.com/a b", false}, Row{"https://quillbox.com/\t", false},
                   Row{"https://quillbox.com/\x7f", false}, Row{"https://quillbox.com/\u2028x", false},
                   Row{"https://quillbox.com/\u00A0", false}, Row{"https://[not-an-address/", false},
                   Row{"http://:80/", false}}) {
    // A new fixture for each row, so opened_urls holds at most this row's address.
    Fixture f;
    auto [handled, r] = f.call("open_external", Json{{"url", row.url}});
    ASSERT_TRUE(handled);
    if (row.opened) {
      EXPECT_EQ(r->value(), Json(nullptr)) << row.url;
      EXPECT_EQ(f.shell->opened_urls, std::vector<std::string>{row.url});
    } else {
      EXPECT_EQ(r->rejection(), "Only http(s) URLs are allowed.") << row.url;
      EXPECT_TRUE(f.shell->opened_urls.empty());
    }
  }
}

// The file exists and is remembered as written, so open_path reaches the opener. The opener's
// error text is the rejection word for word, and once the error is cleared the same call answers
// null.
TEST(ShellCommands, the_openers_failure_is_the_rejection) {
  Fixture f;
  qb::testing::PrivateDir dir("qb-dispatch");
  auto file = dir.path() / "a.pdf";
  std::ofstream(file) << "x";
  qb::documents::remember_written(*f.app.state, file);
  f.shell->opener_error = "no handler";
  EXPECT_EQ(f.call("open_path", Json{{"path", file.string()}}).second->rejection(), "no handler");
  f.shell->opener_error.reset();
  EXPECT_EQ(f.call("open_path", Json{{"path", file.string()}}).second->value(), Json(nullptr));
}

// For a remembered file that is gone, open_path gives its own message. reveal_in_folder instead
// passes on the system's error text, and neither reaches the shell.
TEST(ShellCommands, a_known_file_that_is_gone_is_said_and_not_handed_on) {
  Fixture f;
  qb::documents::remember_written(*f.app.state, "/no/such/file.pdf");
  auto opened = f.call("open_path", Json{{"path", "/no/such/file.pdf"}}).second;
  EXPECT_EQ(opened->rejection(), "The file no longer exists.");
  EXPECT_TRUE(f.shell->opened_paths.empty());
  auto missing = f.call("reveal_in_folder", Json{{"path", "/no/such/file.pdf"}}).second;
  EXPECT_EQ(missing->rejection(), "No such file or directory (os error 2)");
  EXPECT_TRUE(f.shell->revealed.empty());
}

// The path through sub/.. still matches the remembered file, and the shell receives the canonical
// path of a.pdf, not the path as given.
TEST(ShellCommands, reveal_in_folder_resolves_the_path_first) {
  Fixture f;
  qb::testing::PrivateDir private_dir("qb-dispatch");
  auto dir = private_dir.path();
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "a.pdf") << "x";
  qb::documents::remember_written(*f.app.state, dir / "a.pdf");
  auto found = f.call("reveal_in_folder", Json{{"path", (dir / "sub" / ".." / "a.pdf").string()}}).second;
  EXPECT_EQ(found->value(), Json(nullptr));
  EXPECT_EQ(f.shell->revealed, std::vector<std::string>{std::filesystem::canonical(dir / "a.pdf").string()});
}

// Any script on a page could otherwise open or show any local file.
TEST(ShellCommands, only_paths_this_run_wrote_or_registered_reach_the_system) {
  // Three sources admit a path: files this run wrote, paths registered under an id, and folders in
  // the folder store. In these rows a stored folder admits itself, with or without a trailing
  // slash, and b.PDF directly inside it. It does not admit a file in a subfolder, notes.txt, or a
  // path climbing out through "..". "x/.." before a known file is resolved to that file although
  // nothing exists on disk. Relative and empty paths are refused.
  Fixture f;
  f.app.state->folder_store = std::make_shared<qb::FolderStore>();
  f.app.state->folder_store->list.with([](auto& l) { l = {"/home/ann/Papers"}; });
  qb::register_local_path(*f.app.state, "u1", "/home/ann/Desktop/opened.pdf", {});
  qb::documents::remember_written(*f.app.state, "/home/ann/Downloads/report (1).pdf");
  struct Row {
    const char* path;
    bool allowed;
  } rows[] = {{"/home/ann/Downloads/report (1).pdf", true},
              {"/home/ann/Desktop/opened.pdf", true},
              {"/home/ann/Papers", true},
              {"/home/ann/Papers/", true},
              {"/home/ann/Papers/b.PDF", true},
              {"/home/ann/Papers/sub/c.pdf", false},
              {"/home/ann/Papers/notes.txt", false},
              {"/home/ann/Papers/../.ssh/id_rsa", false},
              {"/home/ann/Downloads/x/../report (1).pdf", true},
              {"/etc/passwd", false},
              {"/etc/shadow", false},
              {"home/ann/Desktop/opened.pdf", false},
              {"", false}};
  const std::string refusal = "Only files that Quillbox opened or saved can be opened or shown.";
  for (const auto& row : rows) {
    // None of the allowed paths exists on this machine: they pass the list and stop there.
    auto opened = f.call("open_path", Json{{"path", row.path}}).second;
    EXPECT_EQ(opened->rejection(), row.allowed ? "The file no longer exists." : refusal) << row.path;
    auto shown = f.call("reveal_in_folder", Json{{"path", row.path}}).second;
    // reveal_in_folder's answer is checked only for refused rows, which must get the same refusal
    // as open_path.
    if (!row.allowed) {
      EXPECT_EQ(shown->rejection(), refusal) << row.path;
    }
  }
  EXPECT_TRUE(f.shell->opened_paths.empty());
  EXPECT_TRUE(f.shell->revealed.empty());
}

// A page can write a file of any name into Downloads, and the system's handler of a script,
// a program or a launcher would run it: those are only shown in their folder.
TEST(ShellCommands, a_page_saved_file_is_opened_only_when_it_is_a_document) {
  // Every file holds a shell script and is remembered as written. Only the PDF and the JPG are
  // opened, the extension matched without regard to case, so the content does not stop a document
  // from opening. The other four get the refusal pointing to "Show in folder", and reveal succeeds
  // for all six.
  Fixture f;
  qb::testing::PrivateDir private_dir("qb-dispatch");
  auto dir = private_dir.path();
  f.app.state->folder_store = std::make_shared<qb::FolderStore>();
  f.app.state->folder_store->list.with([&](auto& l) { l = {dir.string()}; });
  const std::string refusal =
      "Only documents (PDF, image, office and text files) are opened from Quillbox; use \"Show in folder\" to find "
      "this file.";
  struct Row {
    const char* name;
    bool opened;
  } rows[] = {{"invoice.html", false}, {"run.sh", false},     {"setup.exe", false},
              {"evil.desktop", false}, {"report.pdf", true}, {"photo.JPG", true}};
  std::vector<std::string> expected_opened;
  for (const auto& row : rows) {
    auto file = dir / row.name;
    std::ofstream(file) << "#!/bin/sh\n";
    qb::documents::remember_written(*f.app.state, file);
    auto opened = f.call("open_path", Json{{"path", file.string()}}).second;
    if (row.opened) {
      EXPECT_EQ(opened->value(), Json(nullptr)) << row.name;
      expected_opened.push_back(file.string());
    } else {
      EXPECT_EQ(opened->rejection(), refusal) << row.name;
    }
    EXPECT_EQ(f.call("reveal_in_folder", Json{{"path", file.string()}}).second->value(), Json(nullptr)) << row.name;
  }
  EXPECT_EQ(f.shell->opened_paths, expected_opened);
  EXPECT_EQ(f.shell->revealed.size(), std::size(rows));
  // A folder of the list still opens in the file manager.
  EXPECT_EQ(f.call("open_path", Json{{"path", dir.string()}}).second->value(), Json(nullptr));
  EXPECT_EQ(f.shell->opened_paths.back(), dir.string());
}

// The home page and the notices carry such a path as its file address.
TEST(ShellCommands, a_name_that_is_not_text_reaches_the_real_file) {
  Fixture f;
  qb::testing::PrivateDir private_dir("qb-dispatch");
  auto dir = private_dir.path();
  auto file = dir / "caf\xE9.pdf";
  std::ofstream(file) << "%PDF";
  qb::register_local_path(*f.app.state, "u1", file, {});
  std::string carried = "file://" + dir.string() + "/caf%E9.pdf";
  EXPECT_EQ(f.call("open_path", Json{{"path", carried}}).second->value(), Json(nullptr));
  EXPECT_EQ(f.call("reveal_in_folder", Json{{"path", carried}}).second->value(), Json(nullptr));
  EXPECT_EQ(f.shell->opened_paths, std::vector<std::string>{file.string()});
  EXPECT_EQ(f.shell->revealed, std::vector<std::string>{std::filesystem::canonical(file).string()});
  // The name as text (U+FFFD in place of the byte) is another path, which this run does not know.
  const std::string refusal = "Only files that Quillbox opened or saved can be opened or shown.";
  // Only the exact bytes match. The U+FFFD spelling is a different, unknown path, and a trailing
  // %00 is refused, not cut off at the NUL.
  EXPECT_EQ(f.call("open_path", Json{{"path", dir.string() + "/caf\uFFFD.pdf"}}).second->rejection(), refusal);
  EXPECT_EQ(f.call("open_path", Json{{"path", "file://" + dir.string() + "/caf%E9.pdf%00"}}).second->rejection(),
            refusal);
}

// With a window, go_home navigates to the welcome page and the save hook runs one script
// mentioning save. Without a window, both still answer null but do nothing, so the recorded counts
// stay at one.
TEST(ShellCommands, platform_name_go_home_and_the_save_hook) {
  Fixture f;
  EXPECT_EQ(f.call("platform_name", Json::object()).second->value(), Json("linux"));
  EXPECT_EQ(f.call("go_home", Json::object()).second->value(), Json(nullptr));
  EXPECT_EQ(f.shell->window->navigations, std::vector<std::string>{"app://localhost/welcome.html"});
  EXPECT_EQ(f.call("trigger_save_in_editor", Json::object()).second->value(), Json(nullptr));
  ASSERT_EQ(f.shell->window->scripts.size(), 1u);
  EXPECT_NE(f.shell->window->scripts[0].find("save"), std::string::npos);

  f.shell->has_window = false;
  EXPECT_EQ(f.call("go_home", Json::object()).second->value(), Json(nullptr));
  EXPECT_EQ(f.call("trigger_save_in_editor", Json::object()).second->value(), Json(nullptr));
  EXPECT_EQ(f.shell->window->navigations.size(), 1u);
  EXPECT_EQ(f.shell->window->scripts.size(), 1u);
}

// Only the email is given, so the password rejection arrives from the command's task rather than
// on return, and the test blocks on wait_rejection.
TEST(Dispatch, task_commands_answer_from_their_own_task) {
  Fixture f;
  auto r = std::make_shared<RecordingResponder>();
  qb::shell::Call c{"login", Json{{"email", "a@b.c"}}, r};
  EXPECT_TRUE(qb::dispatch_command(f.app, c));
  EXPECT_EQ(r->wait_rejection(), "invalid args `password` for command `login`: command login missing required key password");
}

}  // namespace
