#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "fake_shell.hpp"
#include "setup.hpp"
#include "log_capture.hpp"
#include "session/routing.hpp"
#include "runtime/runtime.hpp"
#include "private_dir.hpp"
#include "working_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  qb::testing::PrivateDir tmp{"qb-setup"};
  fs::path home = tmp.path();
  std::shared_ptr<qb::testing::FakeShell> shell = std::make_shared<qb::testing::FakeShell>();
  std::shared_ptr<qb::AppState> state = std::make_shared<qb::AppState>();
  Fixture() {
    shell->has_window = false;
    state->session = std::make_shared<qb::AuthSession>();
    state->session->cookie_jar = std::make_shared<qb::net::CookieJar>();
    state->folder_store = std::make_shared<qb::FolderStore>();
    auto client = qb::net::HttpClient::build({state->session->cookie_jar, "test", 5, ""});
    state->session->client = *client;
  }
  qb::App app(std::vector<std::string> args = {"prog"}) { return {shell, state, std::move(args)}; }
};

TEST(Setup, creates_a_private_data_directory_and_sets_the_jar_path) {
  Fixture f;
  auto dir = f.home / "share" / "com.quillbox.desktop";
  f.shell->data_dir = dir.string();
  ASSERT_TRUE(qb::setup_app(f.app()).has_value());
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto jar = f.state->session->jar_path.with([](auto& p) { return p; });
  EXPECT_EQ(jar, dir / "cookies.json");
}

// What a save of the state files killed in an earlier run left.
TEST(Setup, temporary_files_of_earlier_runs_are_removed_from_the_data_directory) {
  Fixture f;
  auto dir = f.home / "data";
  fs::create_directories(dir);
  f.shell->data_dir = dir.string();
  for (const char* name : {".quillbox-Ab12Cd", ".quillbox-Cd34Ef"}) {
    std::ofstream(dir / name) << "[";
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  ASSERT_TRUE(qb::setup_app(f.app()).has_value());
  EXPECT_FALSE(fs::exists(dir / ".quillbox-Ab12Cd"));
  EXPECT_FALSE(fs::exists(dir / ".quillbox-Cd34Ef"));
}

TEST(Setup, without_a_data_directory_it_warns_and_still_opens_the_window) {
  Fixture f;
  qb::testing::LogCapture capture("quillbox_desktop_lib");
  ASSERT_TRUE(qb::setup_app(f.app()).has_value());
  EXPECT_NE(capture.text().find("warning [auth] no app_data_dir; cookies will not persist"), std::string::npos);
  EXPECT_FALSE(f.state->session->jar_path.with([](auto& p) { return p.has_value(); }));
  ASSERT_TRUE(f.shell->settings.has_value());
}

TEST(Setup, an_unwritable_data_directory_is_no_failure) {
  Fixture f;
  f.shell->data_dir = "/proc/qb-cannot-exist/com.quillbox.desktop";
  EXPECT_TRUE(qb::setup_app(f.app()).has_value());
  EXPECT_TRUE(f.shell->settings.has_value());
}

TEST(Setup, the_window_and_menu_follow_the_settings) {
  Fixture f;
  fs::create_directories(f.home);
  std::ofstream(f.home / "doc.pdf") << "%PDF";
  ASSERT_TRUE(qb::setup_app(f.app({"prog", (f.home / "doc.pdf").string()})).has_value());
  const auto& s = *f.shell->settings;
  EXPECT_EQ(s.label, "main");
  EXPECT_EQ(s.url, "app://localhost/loading.html");
  EXPECT_EQ(s.title, "Quillbox");
  EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(1280, 860));
  EXPECT_EQ(std::make_pair(s.min_width, s.min_height), std::make_pair(900, 600));
  EXPECT_TRUE(s.resizable);
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.user_agent, "QuillboxDesktop/0.1.0 (frame)");
  EXPECT_EQ(s.user_agent.size(), 29u);
  EXPECT_TRUE(s.init_script.starts_with("window.__quillboxIsDev = false;\n"));
  EXPECT_EQ(f.shell->menus.size(), 6u);
  // The command-line PDF waits for the session check.
  EXPECT_EQ(qb::take_pending_pdf(*f.state), (f.home / "doc.pdf").string());
}

TEST(Routing, with_nothing_pending_the_home_page_opens) {
  Fixture f;
  auto window = f.shell->window;
  qb::rt::block_on(qb::route_after_sign_in(f.app(), window));
  EXPECT_EQ(window->navigations, std::vector<std::string>{"app://localhost/welcome.html"});
}

TEST(Routing, a_failed_upload_logs_and_opens_the_home_page_and_drops_the_pdf) {
  Fixture f;
  qb::testing::LogCapture capture("quillbox_desktop_lib::commands");
  qb::set_pending_pdf(*f.state, "/no/such/file.pdf");
  auto window = f.shell->window;
  qb::rt::block_on(qb::route_after_sign_in(f.app(), window));
  EXPECT_EQ(window->navigations, std::vector<std::string>{"app://localhost/welcome.html"});
  EXPECT_EQ(capture.text(), "warning post-auth upload failed: No such file or directory (os error 2)\n");
  EXPECT_EQ(qb::take_pending_pdf(*f.state), std::nullopt);
}

TEST(Routing, a_pdf_handed_over_while_signed_out_waits) {
  Fixture f;
  qb::set_pending_pdf(*f.state, "/tmp/x.pdf");
  qb::rt::block_on(qb::open_pending_pdf_if_signed_in(f.app()));
  EXPECT_EQ(qb::take_pending_pdf(*f.state), "/tmp/x.pdf");
  EXPECT_TRUE(f.shell->window->navigations.empty());
}

}  // namespace

namespace {

TEST(Setup, a_relative_command_line_pdf_waits_as_its_full_path) {
  Fixture f;
  std::ofstream(f.home / "doc.pdf") << "%PDF";
  qb::testing::WorkingDir in(f.home);
  ASSERT_TRUE(qb::setup_app(f.app({"prog", "doc.pdf"})).has_value());
  EXPECT_EQ(qb::take_pending_pdf(*f.state), (fs::current_path() / "doc.pdf").string());
}

}  // namespace
