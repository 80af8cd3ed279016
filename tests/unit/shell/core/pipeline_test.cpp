// A view's page messages through the whole inbound pipeline, as the toolkit side hands them
// over: what is answered, released or refused; parts in and out of order; bytes in the
// text; the budget kept in the bytes the copies hold; and no call waiting behind another.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "context/app_context.hpp"
#include "runtime/runtime.hpp"
#include "shell/core/bridge/pipeline.hpp"

namespace qb::shell::core {
namespace {

constexpr const char* kKey = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
constexpr auto kPatience = std::chrono::seconds(10);  // only keeps a broken test from hanging

// What the page was told: an answer, a rejection, or nothing at all.
class Reply : public PageReply {
 public:
  enum class Told { Resolved, Rejected, Released };
  void resolve(Json value) override { tell(Told::Resolved, value.dump()); }
  void reject(std::string message) override { tell(Told::Rejected, std::move(message)); }
  void release() override { tell(Told::Released, ""); }

  bool answered() const { return told_future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

  std::pair<Told, std::string> wait() {
    auto status = told_future_.wait_for(kPatience);
    EXPECT_EQ(status, std::future_status::ready);
    return status == std::future_status::ready ? said_ : std::pair{Told::Released, std::string("no answer")};
  }

 private:
  void tell(Told told, std::string text) {
    said_ = {told, std::move(text)};
    told_.set_value();
  }
  std::pair<Told, std::string> said_;
  std::promise<void> told_;
  std::shared_future<void> told_future_ = told_.get_future().share();
};
using Told = Reply::Told;

TakenBytes taken(std::string text) {
  auto held = std::make_shared<const std::string>(std::move(text));
  return {*held, held};
}

std::string command(const std::string& name, const std::string& args) {
  return keyed_start(kKey) + R"(,"kind":"command","name":")" + name + R"(","args":)" + args + "}";
}

std::string part(std::uint64_t id, bool last, const std::string& piece) {
  return keyed_start(kKey) + ",\"part\":" + std::to_string(id) + ",\"last\":" + (last ? "true" : "false") + "}" +
         piece;
}

class Pipeline : public ::testing::Test {
 protected:
  Pipeline() { make(1000); }

  void make(std::size_t max_bytes) {
    static const auto context = context::build_app_context(context::embedded_page_table());
    PipelineRules rules;
    rules.key = kKey;
    rules.permissions = context.permissions;
    rules.window_label = "main";
    rules.limits = MessageLimits{.max_bytes = max_bytes, .max_depth = 16};
    rules.commands = [this](Call& call) { return handle(call); };
    rules.run_builtin = [](PageMessage message, std::shared_ptr<Responder> reply) {
      reply->resolve(Json("builtin " + message.name));
    };
    pipeline_ = std::make_shared<InboundPipeline>(std::move(rules));
  }

  // Sends a text (and byte texts) as the toolkit side does, after asking for room.
  std::pair<Told, std::string> send(const std::string& text) {
    auto reply = std::make_shared<Reply>();
    post(text, reply);
    return reply->wait();
  }

  void post(const std::string& text, const std::shared_ptr<Reply>& reply) {
    auto admission = pipeline_->admit(text.size());
    Inbound in;
    in.view_uri = "app://localhost/welcome.html";
    in.reserved = admission.reserved;
    in.refusal = admission.refusal;
    in.text = taken(admission.refusal.empty() ? text : text.substr(0, pipeline_->head_size()));
    pipeline_->accept(std::move(in), reply);
  }

  // Hands a piece over as the page's byte channel does; an empty one that is not the last asks
  // for room first.
  void post_bytes(std::string_view key, std::uint64_t id, std::size_t size, bool last, std::string bytes,
                  const std::shared_ptr<Reply>& reply) {
    auto held = std::make_shared<const std::string>(std::move(bytes));
    pipeline_->accept_bytes(key, BytePiece{id, size, last, *held}, held, reply);
  }
  std::pair<Told, std::string> send_bytes(std::uint64_t id, std::size_t size, bool last, std::string bytes,
                                          std::string_view key = kKey) {
    auto reply = std::make_shared<Reply>();
    post_bytes(key, id, size, last, std::move(bytes), reply);
    return reply->wait();
  }

  bool handle(Call& call) {
    if (call.name == "boom") throw std::runtime_error("boom");
    if (call.name == "slow") slow_gate_.wait();
    if (call.name != "echo" && call.name != "slow") return false;
    Json args = call.args;
    if (args.contains("bytes") && args["bytes"].is_binary()) {
      const auto& bytes = args["bytes"].get_binary();
      // A list with a value past 255 is kept as its text, marked where that value starts.
      args["bytes"] = bytes.has_subtype() ? "list past 255 at " + std::to_string(bytes.subtype())
                                          : "binary:" + std::to_string(bytes.size()) + ":" +
                                                std::to_string(bytes.empty() ? -1 : bytes.back());
    }
    call.responder->resolve(args);
    return true;
  }

  // Waits until every job has given its share back.
  bool budget_empties() {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (pipeline_->queued_bytes() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return pipeline_->queued_bytes() == 0;
  }

  std::shared_future<void> slow_gate_;
  std::shared_ptr<InboundPipeline> pipeline_;
};

TEST_F(Pipeline, answers_releases_or_refuses_each_whole_message) {
  struct Case {
    const char* name;
    std::string text;
    Told told;
    std::string said;
  } cases[] = {
      {"no_key", R"({"kind":"command","name":"echo","args":{}})", Told::Released, ""},
      {"another_key", std::string(R"({"key":"0a1b2c3d4e5f60718293a4b5c6d7e8f0")") + R"(,"kind":"command","name":"echo"})",
       Told::Released, ""},
      {"not_a_string_value", "{}", Told::Released, ""},
      {"command", command("echo", R"({"n":1})"), Told::Resolved, R"({"n":1})"},
      {"unknown_command", command("nope", "{}"), Told::Rejected, "Command nope not found"},
      {"command_that_throws", command("boom", "{}"), Told::Rejected, "Command boom failed"},
      {"builtin", keyed_start(kKey) + R"(,"kind":"builtin","name":"app.name","page":"app://localhost/welcome.html"})",
       Told::Resolved, R"("builtin app.name")"},
      {"past_the_limit", command("echo", R"({"t":")" + std::string(1200, 'x') + R"("})"), Told::Rejected,
       "message is larger than the limit of 1000 bytes"},
      {"past_the_limit_without_key", R"({"kind":")" + std::string(1200, 'x'), Told::Released, ""},
  };
  for (const auto& c : cases) {
    auto [told, said] = send(c.text);
    EXPECT_EQ(told, c.told) << c.name;
    EXPECT_EQ(said, c.said) << c.name;
  }
  EXPECT_TRUE(budget_empties());
}

TEST_F(Pipeline, puts_parts_together_in_their_order_only) {
  std::string whole = command("echo", R"({"s":"abcdef"})");
  auto first = send(part(7, false, whole.substr(0, 20)));
  EXPECT_EQ(first.first, Told::Resolved);
  EXPECT_EQ(send(part(7, false, whole.substr(20, 20))).first, Told::Resolved);
  auto last = send(part(7, true, whole.substr(40)));
  EXPECT_EQ(last, (std::pair{Told::Resolved, std::string(R"({"s":"abcdef"})")}));

  // A part of a message whose start never came, and bytes on a part that is not the last.
  EXPECT_EQ(send(part(8, true, whole.substr(20))).second, "the message's first parts were lost; send it again");
  // Parts past the limit together (each alone in the budget, as a page sends them).
  ASSERT_TRUE(budget_empties());
  EXPECT_EQ(send(part(10, false, keyed_start(kKey) + std::string(600, 'x'))).first, Told::Resolved);
  ASSERT_TRUE(budget_empties());
  EXPECT_EQ(send(part(10, true, std::string(600, 'x'))).second, "message is larger than the limit of 1000 bytes");
  EXPECT_TRUE(budget_empties());
}

TEST_F(Pipeline, byte_texts_and_byte_lists_reach_the_command_as_bytes) {
  make(std::size_t{1} << 16);
  auto list_of = [](int n, int last) {
    std::string list = "[";
    for (int i = 0; i < n - 1; ++i) list += std::to_string(i % 256) + ",";
    return list + std::to_string(last) + "]";
  };
  // 0x00 0x7f 0xff as base64, in the message's parts.
  std::string whole = command("echo", R"({"bytes":{"__shell_bytes__":"AH//"}})");
  EXPECT_EQ(send(part(30, false, whole.substr(0, 50))).first, Told::Resolved);
  auto in_parts = send(part(30, true, whole.substr(50)));
  EXPECT_EQ(in_parts, (std::pair{Told::Resolved, std::string(R"({"bytes":"binary:3:255"})")}));
  auto list = send(command("echo", R"({"bytes":)" + list_of(2000, 255) + "}"));
  EXPECT_EQ(list, (std::pair{Told::Resolved, std::string(R"({"bytes":"binary:2000:255"})")}));
  // A value past 255 is found by the byte reader itself, for the command's reader to name.
  std::string long_list = list_of(2000, 256);
  auto past = send(command("echo", R"({"bytes":)" + long_list + "}"));
  EXPECT_EQ(past, (std::pair{Told::Resolved,
                             R"({"bytes":"list past 255 at )" + std::to_string(long_list.rfind(',') + 1) + "\"}"}));
  auto unreadable = send(command("echo", R"({"bytes":{"__shell_bytes__":"A"}})"));
  EXPECT_EQ(unreadable.second, "message carries bytes that are not a byte text");
  EXPECT_TRUE(budget_empties());
}

TEST_F(Pipeline, bytes_sent_beside_a_message_reach_its_command_once) {
  make(std::size_t{1} << 16);
  const std::string names_40 = command("echo", R"({"bytes":{"__shell_bytes__":"#40"}})");
  EXPECT_EQ(send_bytes(40, 6, false, ""), (std::pair{Told::Resolved, std::string("null")}));
  EXPECT_EQ(send_bytes(40, 6, false, std::string("\x00\x7f\xff", 3)), (std::pair{Told::Resolved, std::string("null")}));
  EXPECT_EQ(send_bytes(40, 6, true, "\x01\x02\x03"), (std::pair{Told::Resolved, std::string("null")}));
  EXPECT_EQ(send(names_40), (std::pair{Told::Resolved, std::string(R"({"bytes":"binary:6:3"})")}));
  EXPECT_EQ(send(names_40).second, "the message's bytes were lost; send it again");
  // Pieces the shell cannot take, each answered with why; their bytes are never handed on.
  struct Case {
    const char* name;
    std::uint64_t id;
    std::size_t room;  // asked for first; none when 0
    std::size_t size;
    bool last;
    const char* bytes;
    std::string said;
  } cases[] = {
      {"without_room", 41, 0, 3, true, "abc", "the message's bytes were lost; send it again"},
      {"more_than_announced", 42, 3, 3, true, "abcdef", "the message's bytes were lost; send it again"},
      {"fewer_than_announced", 43, 6, 6, true, "abc", "the message's bytes were lost; send it again"},
  };
  // Room past all the bytes beside messages may hold, twice a message's text, is refused
  // before any is sent.
  EXPECT_EQ(send_bytes(47, std::size_t{2} << 16 | 1, false, ""),
            (std::pair{Told::Rejected, std::string("the message's bytes are larger than the limit of 131072 bytes")}));
  for (const auto& c : cases) {
    if (c.room != 0) {
      EXPECT_EQ(send_bytes(c.id, c.room, false, "").first, Told::Resolved) << c.name;
    }
    EXPECT_EQ(send_bytes(c.id, c.size, c.last, c.bytes), (std::pair{Told::Rejected, c.said})) << c.name;
    std::string names = command("echo", R"({"bytes":{"__shell_bytes__":"#)" + std::to_string(c.id) + R"("}})");
    EXPECT_EQ(send(names).second, "the message's bytes were lost; send it again") << c.name;
  }
  EXPECT_TRUE(budget_empties());
  EXPECT_EQ(pipeline_->held_bytes(), 0u) << "every room was given back";
}

TEST_F(Pipeline, room_for_bytes_waits_until_the_message_holding_it_is_answered) {
  if (rt::worker_count() < 2) GTEST_SKIP() << "needs two workers";
  make(1000);  // room for 2000 bytes beside messages
  std::promise<void> release;
  slow_gate_ = release.get_future().share();
  EXPECT_EQ(send_bytes(60, 1500, false, "").first, Told::Resolved);
  auto waiting = std::make_shared<Reply>();
  post_bytes(kKey, 70, 1500, false, "", waiting);
  for (std::size_t from = 0; from < 1500; from += 300)
    EXPECT_EQ(send_bytes(60, 1500, from + 300 == 1500, std::string(300, '\0')), (std::pair{Told::Resolved, std::string("null")}));
  auto slow = std::make_shared<Reply>();
  post(command("slow", R"({"bytes":{"__shell_bytes__":"#60"}})"), slow);
  // The command holds the bytes it took, so their room is not given yet.
  EXPECT_TRUE(send(command("echo", "{}")).first == Told::Resolved);
  EXPECT_FALSE(waiting->answered());
  release.set_value();
  EXPECT_EQ(slow->wait().first, Told::Resolved);
  EXPECT_EQ(waiting->wait(), (std::pair{Told::Resolved, std::string("null")}));
  // A document replaced refuses what waits and forgets what no message took.
  auto third = std::make_shared<Reply>();
  post_bytes(kKey, 80, 1000, false, "", third);
  pipeline_->new_document();
  EXPECT_EQ(third->wait().second, "the message's bytes were lost; send it again");
  EXPECT_EQ(send_bytes(70, 1500, false, std::string(3, '\0')).second, "the message's bytes were lost; send it again");
  EXPECT_EQ(pipeline_->held_bytes(), 0u);
  // A page whose message failed gives its room back itself.
  EXPECT_EQ(send_bytes(90, 2000, false, "").first, Told::Resolved);
  EXPECT_EQ(send_bytes(90, 0, true, "").first, Told::Resolved);
  EXPECT_EQ(pipeline_->held_bytes(), 0u);
}

TEST_F(Pipeline, bytes_through_the_byte_channel_need_the_key_and_keep_their_order) {
  make(std::size_t{1} << 16);
  auto channel = [&](std::string_view key, std::uint64_t id, std::size_t size, bool last, std::string bytes) {
    return send_bytes(id, size, last, std::move(bytes), key);
  };
  const std::pair<Told, std::string> taken{Told::Resolved, "null"};
  EXPECT_EQ(channel(kKey, 50, 5, false, ""), taken);  // room first
  EXPECT_EQ(channel(kKey, 50, 5, false, "\x01\x02"), taken);
  // Another key's piece is dropped unanswered and leaves the buffer as it was.
  EXPECT_EQ(channel("ffffffffffffffffffffffffffffffff", 50, 5, false, "\x09"), (std::pair{Told::Released, std::string()}));
  EXPECT_EQ(channel(kKey, 50, 5, true, std::string("\x00\x7f\x05", 3)), taken);
  EXPECT_EQ(send(command("echo", R"({"bytes":{"__shell_bytes__":"#50"}})")),
            (std::pair{Told::Resolved, std::string(R"({"bytes":"binary:5:5"})")}));
  EXPECT_EQ(channel(kKey, 51, 2, true, "abc").second, "the message's bytes were lost; send it again");
  EXPECT_EQ(send(command("echo", R"({"bytes":{"__shell_bytes__":"#51"}})")).second,
            "the message's bytes were lost; send it again");
  EXPECT_TRUE(budget_empties());
}

TEST_F(Pipeline, keeps_room_for_the_bytes_the_copies_hold) {
  // The page measures UTF-16 units; a unit can be three bytes of UTF-8, so that is set aside
  // until the copy is made, and alone a message always finds room.
  auto alone = pipeline_->admit(1000);
  EXPECT_EQ(alone.reserved, 3000u);
  EXPECT_EQ(pipeline_->admit(1).refusal, kTooManyLargeMessages);
  EXPECT_EQ(pipeline_->admit(1001).refusal, "message is larger than the limit of 1000 bytes");

  // The copy of the first holds 300 bytes: the rest of its reservation is given back.
  std::promise<void> release;
  slow_gate_ = release.get_future().share();
  auto slow = std::make_shared<Reply>();
  Inbound in;
  in.reserved = alone.reserved;
  in.text = taken(command("slow", R"({"t":")" + std::string(300 - command("slow", R"({"t":""})").size(), 'x') + "\"}"));
  ASSERT_EQ(in.text.data.size(), 300u);
  pipeline_->accept(std::move(in), slow);
  EXPECT_LE(pipeline_->queued_bytes(), 300u);
  EXPECT_TRUE(pipeline_->admit(500).refusal.empty());  // 300 + 1500 of 2000
  release.set_value();
  EXPECT_EQ(slow->wait().first, Told::Resolved);
}

TEST_F(Pipeline, a_small_call_never_waits_behind_a_long_one) {
  if (rt::worker_count() < 2) GTEST_SKIP() << "needs two workers";
  std::promise<void> release;
  slow_gate_ = release.get_future().share();
  auto slow = std::make_shared<Reply>();
  post(command("slow", "{}"), slow);
  // A message still arriving in parts, and a call sent after both.
  EXPECT_EQ(send(part(21, false, keyed_start(kKey))).first, Told::Resolved);
  EXPECT_EQ(send(command("echo", R"({"quick":true})")).second, R"({"quick":true})");
  release.set_value();
  EXPECT_EQ(slow->wait().first, Told::Resolved);
}

}  // namespace
}  // namespace qb::shell::core
