#pragma once
// Drives the built-in services the way the bridge does: one view in the window "main", a
// recording shell, and a responder that keeps what it was told.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "fake_shell.hpp"
#include "shell/core/builtins/builtins.hpp"

namespace qb::shell::core::testing {

class RecordingResponder : public Responder {
 public:
  void resolve(Json value) override { answer(std::move(value), std::nullopt); }
  void reject(std::string message) override { answer(std::nullopt, std::move(message)); }

  // Waits for the first answer; the limit only keeps a broken test from hanging.
  bool wait() {
    std::unique_lock l(mutex_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return answers_ > 0; });
  }
  int answers() {
    std::lock_guard l(mutex_);
    return answers_;
  }
  std::optional<Json> value() {
    std::lock_guard l(mutex_);
    return value_;
  }
  std::optional<std::string> error() {
    std::lock_guard l(mutex_);
    return error_;
  }

 private:
  void answer(std::optional<Json> v, std::optional<std::string> e) {
    {
      std::lock_guard l(mutex_);
      if (answers_++ == 0) {
        value_ = std::move(v);
        error_ = std::move(e);
      }
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  int answers_ = 0;
  std::optional<Json> value_;
  std::optional<std::string> error_;
};

class BuiltinsTest : public ::testing::Test {
 protected:
  BuiltinsTest() : context_(context::build_app_context(context::embedded_page_table())) {}

  Builtins& services() {
    if (!builtins_) {
      BuiltinEnv env;
      env.context = &context_;
      env.host.shell = host_shell_ != nullptr ? host_shell_ : &shell_;
      env.host.exit = [this](int code) { exits_.push_back(code); };
      env.host.restart = [this] { ++restarts_; };
      env.host.message_box = [this](const std::string& m) { messages_.push_back(m); };
      env.window_label = "main";
      env.run_script = [this](const std::string& s) { scripts_.push_back(s); };
      builtins_ = std::make_unique<Builtins>(std::move(env));
    }
    return *builtins_;
  }

  static context::Caller own() { return {context::PageKind::Own, "app://localhost/welcome.html", "main", "main"}; }
  static context::Caller remote() {
    return {context::PageKind::Remote, "https://editor.example.com/doc", "main", "main"};
  }

  // One call through the bridge's two doors: judged as the route judges it, then run. The
  // answer is waited for, and it must be the only one.
  std::shared_ptr<RecordingResponder> call(const std::string& op, Json args = Json::object(),
                                           context::Caller caller = own()) {
    auto r = std::make_shared<RecordingResponder>();
    std::string refusal = refuse_builtin(context_.permissions, op, caller);
    if (refusal.empty()) services().run(op, args, r);
    else r->reject(refusal);
    EXPECT_TRUE(r->wait()) << op << " never answered";
    EXPECT_EQ(r->answers(), 1) << op;
    return r;
  }

  Json value_of(const std::string& op, Json args = Json::object()) {
    auto r = call(op, std::move(args));
    EXPECT_FALSE(r->error()) << op << ": " << r->error().value_or("");
    return r->value().value_or(Json("no answer"));
  }

  std::string error_of(const std::string& op, Json args = Json::object(), context::Caller caller = own()) {
    auto r = call(op, std::move(args), std::move(caller));
    EXPECT_TRUE(r->error()) << op << " was not refused";
    return r->error().value_or("");
  }

  context::AppContext context_;
  qb::testing::FakeShell shell_;
  Shell* host_shell_ = nullptr;  // in place of shell_ when set before the first call
  std::vector<int> exits_;
  int restarts_ = 0;
  std::vector<std::string> messages_;
  std::vector<std::string> scripts_;
  std::unique_ptr<Builtins> builtins_;
};

}  // namespace qb::shell::core::testing
