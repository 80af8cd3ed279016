// add_local_folder and remove_local_folder on the recording shell: the folder dialog's three
// endings, the list, and when folders.json is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "commands/dispatch.hpp"
#include "documents/folders.hpp"
#include "fake_shell.hpp"
#include "log_capture.hpp"
#include "recording_responder.hpp"
#include "runtime/runtime.hpp"
#include "private_dir.hpp"

namespace qb::documents {
namespace {

namespace fs = std::filesystem;
using Answer = std::expected<Json, std::string>;

// Each test gets a private directory, a fresh store saving to folders.json inside it, and a log
// capture on the commands target. add_local_folder takes the folder dialog's answer from the fake
// shell.
class FolderCommands : public ::testing::Test {
 public:
  void SetUp() override {
    state->folder_store = std::make_shared<FolderStore>();
    // This is set before any command runs, so every save lands in this test's private directory.
    state->folder_store->store_path.with([&](auto& p) { p = file(); });
  }

  fs::path file() const { return dir / "folders.json"; }
  std::string read() {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> list() { return state->folder_store->list.snapshot(); }
  void set_list(std::vector<std::string> l) { state->folder_store->list.with([&](auto& v) { v = std::move(l); }); }
  // Adds with the dialog answering `picked` (nullopt: the user cancelled).
  Answer add(std::optional<std::string> picked) {
    // Assigning an optional string always fills the outer optional, so nullopt here means a
    // cancel. Only assigning nullopt to dialog_answer directly models a dialog dropped unanswered.
    shell->dialog_answer = std::move(picked);
    return rt::block_on(add_local_folder(app));
  }
  timespec modified() {
    struct stat st{};
    ::stat(file().c_str(), &st);
    // The nanosecond modification time is compared before and after to prove the file was not
    // rewritten, even with identical content.
    return st.st_mtim;
  }

  // Declaration order matters: dir is read from tmp, and app takes shell and state, so these
  // members must stay in this order.
  testing::PrivateDir tmp{"qb-folder-cmd"};
  fs::path dir = tmp.path();
  std::shared_ptr<testing::FakeShell> shell = std::make_shared<testing::FakeShell>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  App app{shell, state, {"quillbox-desktop"}};
  testing::LogCapture logs{"quillbox_desktop_lib::commands"};
};

TEST_F(FolderCommands, the_dialog_is_titled_and_has_no_start_folder_or_filters) {
  add(std::nullopt);
  ASSERT_EQ(shell->dialogs.size(), 1u);
  EXPECT_EQ(shell->dialogs[0].title, "Add a folder");
  EXPECT_EQ(shell->dialogs[0].default_name, std::nullopt);
  EXPECT_TRUE(shell->dialogs[0].filters.empty());
}

TEST_F(FolderCommands, a_first_addition_appends_saves_and_logs) {
  EXPECT_EQ(add("/home/me/Documents"), Json("added"));
  EXPECT_EQ(list(), std::vector<std::string>{"/home/me/Documents"});
  // The list is saved as JSON with a two-space indent and no trailing newline.
  EXPECT_EQ(read(), "[\n  \"/home/me/Documents\"\n]");
  EXPECT_EQ(logs.text(), "info [folders] add /home/me/Documents -> Added\n");
}

TEST_F(FolderCommands, the_same_folder_spelled_otherwise_is_already_present_and_not_saved) {
  EXPECT_EQ(add("/x/y"), Json("added"));
  // Repeated slashes, a dot and a trailing slash do not make a new folder, and the log keeps the
  // spelling the dialog gave.
  EXPECT_EQ(add("/x//y/./"), Json("already-present"));
  EXPECT_EQ(add("/X/Y"), Json("added")) << "letter case makes another folder";
  EXPECT_EQ(list(), (std::vector<std::string>{"/x/y", "/X/Y"}));
  EXPECT_EQ(logs.text(), "info [folders] add /x/y -> Added\ninfo [folders] add /x//y/./ -> AlreadyPresent\n"
                         "info [folders] add /X/Y -> Added\n");
}

TEST_F(FolderCommands, already_present_and_cancelled_leave_the_file_untouched) {
  // The file's content differs from the list, so any save would overwrite it and show up here.
  std::ofstream(file()) << "hand-edited";
  set_list({"/x/y"});
  auto before = modified();
  EXPECT_EQ(add("/x/y/"), Json("already-present"));
  EXPECT_EQ(add(std::nullopt), Json("cancelled"));
  EXPECT_EQ(read(), "hand-edited");
  auto after = modified();
  EXPECT_EQ(std::make_pair(before.tv_sec, before.tv_nsec), std::make_pair(after.tv_sec, after.tv_nsec));
  EXPECT_EQ(logs.text(), "info [folders] add /x/y/ -> AlreadyPresent\n") << "a cancel is not logged";
}

TEST_F(FolderCommands, a_dropped_channel_rejects_and_changes_nothing) {
  shell->dialog_answer = std::nullopt;  // the outer optional empty: the sender is dropped unanswered
  auto answer = rt::block_on(add_local_folder(app));
  // The closed channel becomes the command's error, and nothing reaches the list, the file or the
  // log.
  EXPECT_EQ(answer, Answer(std::unexpected(std::string("channel closed"))));
  EXPECT_TRUE(list().empty());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(logs.text(), "");
}

TEST_F(FolderCommands, a_non_utf8_pick_is_kept_as_bytes_and_logged_as_text) {
  EXPECT_EQ(add("/tmp/a\xFF"), Json("added"));
  EXPECT_EQ(list(), std::vector<std::string>{"/tmp/a\xFF"});
  // The list keeps the raw byte, while the file and the log show it replaced by the UTF-8
  // replacement character.
  EXPECT_EQ(read(), "[\n  \"/tmp/a\xEF\xBF\xBD\"\n]");
  EXPECT_EQ(logs.text(), "info [folders] add /tmp/a\xEF\xBF\xBD -> Added\n");
}

// The home page names such a folder by the path its library carried.
TEST_F(FolderCommands, a_non_utf8_folder_is_removed_by_its_carried_path_and_not_by_its_text) {
  set_list({"/tmp/a\xFF", "/b"});
  // Text carrying the replacement character matches no entry, while the file address with the byte
  // percent-encoded does.
  remove_local_folder(app, "/tmp/a\uFFFD");
  EXPECT_EQ(list(), (std::vector<std::string>{"/tmp/a\xFF", "/b"}));
  EXPECT_EQ(remove_local_folder(app, "file:///tmp/a%FF"), Answer(Json(nullptr)));
  EXPECT_EQ(list(), std::vector<std::string>{"/b"});
  // A path with an embedded NUL matches nothing, yet the call still answers null.
  EXPECT_EQ(remove_local_folder(app, std::string("/b\0", 3)), Answer(Json(nullptr)));
  EXPECT_EQ(list(), std::vector<std::string>{"/b"});
}

TEST_F(FolderCommands, remove_takes_every_spelling_of_the_folder_and_keeps_the_order) {
  set_list({"/a", "/b/", "/c", "/b", "/B"});
  // Every entry same_folder matches is removed, here "/b/" and "/b". "/B" stays because letter
  // case differs, and the remaining entries keep their order.
  EXPECT_EQ(remove_local_folder(app, "/b"), Answer(Json(nullptr)));
  EXPECT_EQ(list(), (std::vector<std::string>{"/a", "/c", "/B"}));
  EXPECT_EQ(read(), "[\n  \"/a\",\n  \"/c\",\n  \"/B\"\n]");
}

TEST_F(FolderCommands, removing_the_last_writes_an_empty_list_and_an_unlisted_path_still_rewrites) {
  set_list({"/only"});
  remove_local_folder(app, "/only/");
  EXPECT_EQ(read(), "[]");
  std::ofstream(file()) << "stale";
  // A removal saves even when nothing was removed, which replaces the stale content.
  EXPECT_EQ(remove_local_folder(app, "/never-listed"), Answer(Json(nullptr)));
  EXPECT_EQ(read(), "[]");
}

TEST_F(FolderCommands, without_a_store_path_changes_live_in_memory_only) {
  state->folder_store->store_path.with([](auto& p) { p.reset(); });
  EXPECT_EQ(add("/a"), Json("added"));
  remove_local_folder(app, "/b");
  EXPECT_EQ(list(), std::vector<std::string>{"/a"});
  // No folders.json or any other file appears in the directory.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(FolderCommands, concurrent_additions_of_one_folder_add_it_once) {
  shell->dialog_answer = std::optional<std::string>("/same");
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 16; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return rt::block_on(add_local_folder(app)); }));
  int added = 0;
  for (auto& c : calls) added += c.get() == Answer(Json("added"));
  EXPECT_EQ(added, 1);
  EXPECT_EQ(list(), std::vector<std::string>{"/same"});
}

TEST_F(FolderCommands, the_table_binds_both_commands) {
  auto call = [&](const char* name, Json args) {
    auto r = std::make_shared<testing::RecordingResponder>();
    shell::Call c{name, std::move(args), r};
    EXPECT_TRUE(dispatch_command(app, c)) << name;
    return r;
  };
  shell->dialog_answer = std::optional<std::string>("/t");
  EXPECT_EQ(call("add_local_folder", Json::object())->wait_value(), Json("added"));
  EXPECT_EQ(call("remove_local_folder", Json{{"path", "/t/"}})->wait_value(), Json(nullptr));
  EXPECT_TRUE(list().empty());
  // Without a path argument the call must not resolve with null.
  EXPECT_NE(call("remove_local_folder", Json::object())->wait_rejection(), "<resolved: null>");
}

}  // namespace
}  // namespace qb::documents
