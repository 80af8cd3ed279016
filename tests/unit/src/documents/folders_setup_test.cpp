// The setup step restores the folder list once, and only with a data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_shell.hpp"
#include "log_capture.hpp"
#include "setup.hpp"
#include "private_dir.hpp"

namespace qb::documents {
namespace {

namespace fs = std::filesystem;

// Builds the least application state setup_app needs: a fake shell without a window, a signed-out
// session with a cookie jar and HTTP client, and an empty FolderStore for setup to fill.
struct SetupRun {
  testing::PrivateDir tmp{"qb-folders-setup"};
  fs::path home = tmp.path();
  std::shared_ptr<testing::FakeShell> shell = std::make_shared<testing::FakeShell>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  SetupRun() {
    shell->has_window = false;
    state->session = std::make_shared<AuthSession>();
    state->session->cookie_jar = std::make_shared<net::CookieJar>();
    // The built client is dereferenced directly, so this constructor relies on the build
    // succeeding.
    state->session->client = *net::HttpClient::build({state->session->cookie_jar, "test", 5, ""});
    state->folder_store = std::make_shared<FolderStore>();
  }
  // True when setup_app returns a value rather than an error.
  bool run() { return setup_app(App{shell, state, {"prog"}}).has_value(); }
};

// The shell reports a data directory that already holds folders.json, so setup must load it and
// log the count of 2.
TEST(SetupFolders, restores_the_list_and_sets_the_store_path) {
  SetupRun s;
  fs::path data = s.home / "com.quillbox.desktop";
  fs::create_directories(data);
  std::ofstream(data / "folders.json") << "[\"/a\",\"/b\"]";
  s.shell->data_dir = data.string();
  testing::LogCapture logs("quillbox_desktop_lib::folders");
  ASSERT_TRUE(s.run());
  EXPECT_EQ(s.state->folder_store->list.snapshot(), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(s.state->folder_store->store_path.snapshot(), data / "folders.json");
  EXPECT_EQ(logs.text(), "info [folders] restored 2 folders\n");
}

// With no data_dir on the shell, store_path stays empty. As the save tests show, later saves then
// write nothing.
TEST(SetupFolders, without_a_data_directory_nothing_is_restored_or_ever_saved) {
  SetupRun s;
  ASSERT_TRUE(s.run());
  EXPECT_EQ(s.state->folder_store->store_path.snapshot(), std::nullopt);
  EXPECT_TRUE(s.state->folder_store->list.snapshot().empty());
}

}  // namespace
}  // namespace qb::documents
