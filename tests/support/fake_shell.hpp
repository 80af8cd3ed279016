/*
 * Records every request the application makes of the window shell, so tests can read them back
 * without a display. FakeShell hands out one shared FakeWindow while has_window is true; the
 * window logs navigations, scripts, emitted events and cookie texts, and counts unminimize and
 * focus calls. The public fields serve both as knobs set before the call under test (eval_failure,
 * refuse_cookies, confirm_cookies, opener_error, dialog_answer) and as records read after it. Most
 * records are written under the owning object's mutex, and the *_copy helpers return a snapshot
 * taken under it.
 */
#pragma once
// A recording stand-in for the window shell: no display needed. Everything it is asked to
// do is written down for the test to read back.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace qb::testing {

// One emit call, kept with its payload.
struct Emitted {
  std::string event;
  shell::Json payload;
};

class FakeWindow : public shell::Window {
 public:
  std::string label() const override { return "main"; }
  std::expected<void, std::string> navigate(const std::string& url) override {
    std::lock_guard l(mutex);
    navigations.push_back(url);
    return {};
  }
  std::expected<void, std::string> eval(const std::string& script) override {
    std::lock_guard l(mutex);
    // With eval_failure set, the script is not recorded and the call returns that error.
    if (eval_failure) return std::unexpected(*eval_failure);
    scripts.push_back(script);
    return {};
  }
  void emit(const std::string& event, const shell::Json& payload) override {
    std::lock_guard l(mutex);
    events.push_back({event, payload});
  }
  void unminimize() override { ++unminimized; }
  void focus() override { ++focused; }
  std::expected<void, std::string> set_cookies(std::vector<std::string> texts, std::string url,
                                               std::function<void()> on_each_done) override {
    // Checked before anything is recorded, so a refused call leaves cookie_texts and cookie_url as
    // they were.
    if (refuse_cookies) return std::unexpected(std::string("window is gone"));
    {
      std::lock_guard l(mutex);
      cookie_texts.insert(cookie_texts.end(), texts.begin(), texts.end());
      // Texts accumulate across calls, while only the last call's URL is kept.
      cookie_url = url;
    }
    // Runs synchronously on the caller's thread, outside the lock, once per text: three texts give
    // three callbacks; with confirm_cookies false there are none.
    if (confirm_cookies)
      for (std::size_t i = 0; i < texts.size(); ++i) on_each_done();
    return {};
  }

  std::vector<std::string> navigations_copy() {
    std::lock_guard l(mutex);
    return navigations;
  }

  std::mutex mutex;
  std::vector<std::string> navigations;
  std::vector<std::string> scripts;
  std::optional<std::string> eval_failure;  // set: eval fails with it
  std::vector<Emitted> events;
  std::vector<std::string> cookie_texts;
  std::string cookie_url;
  bool confirm_cookies = true;   // false: the store never answers
  bool refuse_cookies = false;   // true: the main-thread work cannot be scheduled
  // Atomic because unminimize and focus take no lock.
  std::atomic<int> unminimized{0};
  std::atomic<int> focused{0};
};

class FakeShell : public shell::Shell {
 public:
  FakeShell() : window(std::make_shared<FakeWindow>()) {}

  // With has_window false the shell reports no window; create_window sets it back to true.
  std::shared_ptr<shell::Window> main_window() override { return has_window ? window : nullptr; }
  std::expected<void, std::string> set_menu(std::vector<shell::Submenu> m, shell::AboutInfo a,
                                            std::function<void(const std::string&)> h) override {
    menus = std::move(m);
    about = std::move(a);
    menu_handler = std::move(h);
    return {};
  }
  std::expected<void, std::string> create_window(shell::WindowSettings s) override {
    settings = std::move(s);
    has_window = true;
    return {};
  }
  std::expected<void, std::string> open_url(const std::string& url) override {
    std::lock_guard l(mutex);
    opened_urls.push_back(url);
    // The URL is recorded before the error is returned, so a failed open still appears in
    // opened_urls.
    if (opener_error) return std::unexpected(*opener_error);
    return {};
  }
  std::expected<void, std::string> open_path(const std::string& path) override {
    std::lock_guard l(mutex);
    opened_paths.push_back(path);
    if (opener_error) return std::unexpected(*opener_error);
    return {};
  }
  std::expected<void, std::string> reveal(const std::string& path) override {
    std::lock_guard l(mutex);
    revealed.push_back(path);
    return {};
  }
  void pick_file(shell::FileDialog d, rt::OneShotSender<std::optional<std::string>> answer) override {
    answer_dialog(std::move(d), std::move(answer));
  }
  void pick_save_path(shell::FileDialog d, rt::OneShotSender<std::optional<std::string>> answer) override {
    answer_dialog(std::move(d), std::move(answer));
  }
  void pick_folder(shell::FileDialog d, rt::OneShotSender<std::optional<std::string>> answer) override {
    answer_dialog(std::move(d), std::move(answer));
  }
  std::optional<std::string> app_data_dir() override { return data_dir; }
  std::optional<std::string> download_dir() override { return downloads; }

  std::vector<std::string> opened_urls_copy() {
    std::lock_guard l(mutex);
    return opened_urls;
  }

  std::shared_ptr<FakeWindow> window;
  bool has_window = true;
  std::optional<std::string> data_dir;
  std::optional<std::string> downloads;
  std::optional<std::string> opener_error;
  // What the next dialog answers; nullopt in the outer optional drops the channel.
  std::optional<std::optional<std::string>> dialog_answer = std::optional<std::string>{};
  // Every dialog request in arrival order, answered or not.
  std::vector<shell::FileDialog> dialogs;

  std::vector<shell::Submenu> menus;
  shell::AboutInfo about;
  std::function<void(const std::string&)> menu_handler;
  std::optional<shell::WindowSettings> settings;

  std::mutex mutex;
  std::vector<std::string> opened_urls;
  std::vector<std::string> opened_paths;
  std::vector<std::string> revealed;

 private:
  void answer_dialog(shell::FileDialog d, rt::OneShotSender<std::optional<std::string>> answer) {
    std::lock_guard l(mutex);
    dialogs.push_back(std::move(d));
    // dialog_answer is not cleared here, so the same answer goes to every later dialog until a
    // test changes it; by default that is an empty inner optional, which answers as a cancelled
    // dialog.
    if (dialog_answer) answer.send(*dialog_answer);
  }
};

}  // namespace qb::testing
