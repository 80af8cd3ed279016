// A page message on its way in, off the main thread: the key found before parsing, the
// refusals the page is told, the routes to commands and to judged built-in calls; the budget
// of queued text; the parts of one message put together.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "case_name.hpp"

#include <vector>

#include "context/app_context.hpp"
#include "shell/core/bridge/keyed_start.hpp"
#include "shell/core/bridge/message_parts.hpp"
#include "shell/core/bridge/page_route.hpp"
#include "shell/core/bridge/text_budget.hpp"

namespace qb::shell::core {
namespace {

// The test's key, expected as the first member of every routed message.
constexpr const char* kKey = "6f1c0e2a9b8d7c6e5f4a3b2c1d0e9f8a";
constexpr const char* kOwnPage = "app://localhost/welcome.html";
constexpr const char* kRemotePage = "https://editor.example.com/doc";

// Prepends the keyed start, so rest begins with a comma.
std::string keyed(const std::string& rest) { return keyed_start(kKey) + rest; }

// Listed in the order of Route's alternatives, since the test compares route.index() with this
// value.
enum class Goes { Dropped, Refused, ToCommand, ToBuiltin };

struct RouteCase {
  const char* name;
  std::string text;
  std::string view = kOwnPage;
  // Empty when the main thread found nothing wrong.
  std::string refusal;  // set by the main thread
  Goes goes;
  std::string said;  // the drop reason, the refusal, or the routed message's name
};

class Routing : public ::testing::TestWithParam<RouteCase> {
 protected:
  // Built once and shared by every case.
  static const context::PermissionSet& permissions() {
    static const auto context = context::build_app_context(context::embedded_page_table());
    return context.permissions;
  }
};

TEST_P(Routing, finds_the_key_first_then_reads_and_judges) {
  const auto& c = GetParam();
  // The 256-byte and 8-level limits are the ones the too-large and too-deep cases cross.
  RouteRules rules{kKey, &permissions(), "main", MessageLimits{.max_bytes = 256, .max_depth = 8}};
  Route route = route_page_message(PageText{c.text, c.view, c.refusal}, rules);
  ASSERT_EQ(route.index(), static_cast<std::size_t>(c.goes));
  // Drops and refusals carry a reason; both routes carry a message whose name is reported.
  std::string said = std::visit(
      [](const auto& r) -> std::string {
        if constexpr (requires { r.reason; }) return r.reason;
        else return r.message.name;
      },
      route);
  // A substring check, so a refusal may say more than the expected text.
  EXPECT_THAT(said, ::testing::HasSubstr(c.said));
}

// Continues a keyed start into a whole command with empty arguments.
const std::string kCommand = R"(,"kind":"command","name":"platform_name","args":{}})";

// The key counts only as the first member, written exactly, with no space and no extra digit;
// keyed messages then get refusals for size, depth, bad JSON, a missing kind, a built-in call from
// a remote page and an unknown operation.
INSTANTIATE_TEST_SUITE_P(
    Cases, Routing,
    ::testing::Values(
        // Without the key as the first member nothing else is looked at, and nobody is told.
        RouteCase{"no_key", R"({"kind":"command","name":"x"})", kOwnPage, "", Goes::Dropped, "no valid key"},
        RouteCase{"key_not_first", std::string(R"({"kind":"command","key":")") + kKey + R"(","name":"x"})", kOwnPage,
                  "", Goes::Dropped, "no valid key"},
        RouteCase{"last_digit_differs", R"({"key":"6f1c0e2a9b8d7c6e5f4a3b2c1d0e9f8b")" + kCommand, kOwnPage, "",
                  Goes::Dropped, "no valid key"},
        RouteCase{"key_runs_on", std::string(R"({"key":")") + kKey + R"(0")" + kCommand, kOwnPage, "", Goes::Dropped,
                  "no valid key"},
        RouteCase{"key_with_a_space", std::string(R"({"key": ")") + kKey + "\"" + kCommand, kOwnPage, "",
                  Goes::Dropped, "no valid key"},
        RouteCase{"ends_inside_the_key", std::string(R"({"key":")") + kKey, kOwnPage, "", Goes::Dropped,
                  "no valid key"},
        RouteCase{"empty", "", kOwnPage, "", Goes::Dropped, "no valid key"},
        // A forged message is dropped even when the main thread would not take it whole.
        RouteCase{"too_large_without_key", R"({"kind":")", kOwnPage, "too large", Goes::Dropped, "no valid key"},
        // Keyed: every refusal is the page's answer.
        RouteCase{"too_large_on_the_main_thread", keyed_start(kKey), kOwnPage, "message is larger than the limit",
                  Goes::Refused, "message is larger than the limit"},
        RouteCase{"past_the_byte_limit", keyed(R"(,"kind":"command","name":"x","args":")" + std::string(300, 'x') +
                                               "\"}"),
                  kOwnPage, "", Goes::Refused, "message is larger than the limit of 256 bytes"},
        RouteCase{"too_deep", keyed(R"(,"kind":"command","name":"x","args":[[[[[[[[[]]]]]]]]]})"), kOwnPage, "",
                  Goes::Refused, "nested deeper than 8 levels"},
        RouteCase{"not_json", keyed(",\"kind\":"), kOwnPage, "", Goes::Refused, "message is not valid JSON"},
        RouteCase{"no_kind", keyed(R"(,"name":"x"})"), kOwnPage, "", Goes::Refused, "message has no kind"},
        // Commands go to the application whatever the page; it judges them itself.
        RouteCase{"command", keyed(kCommand), kRemotePage, "", Goes::ToCommand, "platform_name"},
        // Built-in calls are judged against the page that sent them.
        RouteCase{"own_page_builtin", keyed(R"(,"kind":"builtin","name":"app.name","page":"app://localhost/x.html"})"),
                  kOwnPage, "", Goes::ToBuiltin, "app.name"},
        RouteCase{"remote_page_builtin", keyed(R"(,"kind":"builtin","name":"app.name","page":"https://e.example/"})"),
                  kRemotePage, "", Goes::Refused, "app.name"},
        RouteCase{"remote_view_claiming_an_own_page",
                  keyed(R"(,"kind":"builtin","name":"app.name","page":"app://localhost/welcome.html"})"), kRemotePage,
                  "", Goes::Refused, "app.name"},
        RouteCase{"remote_page_listens",
                  keyed(R"(,"kind":"builtin","name":"event.listen","args":{"event":"e"},"page":"https://e.example/"})"),
                  kRemotePage, "", Goes::ToBuiltin, "event.listen"},
        RouteCase{"service_the_shell_lacks", keyed(R"(,"kind":"builtin","name":"window.set_title"})"), kOwnPage, "",
                  Goes::Refused, "unknown operation window.set_title"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Routing, a_command_keeps_its_arguments_whole) {
  std::string bytes = "[0";
  // 1000 numbers, each i % 256.
  for (int i = 1; i < 1000; ++i) bytes += "," + std::to_string(i % 256);
  bytes += "]";
  // No permission set and default limits: a command is routed without them.
  auto rules = RouteRules{kKey, nullptr, "main", {}};
  Route route = route_page_message(
      PageText{keyed(R"(,"kind":"command","name":"save_downloaded_file","args":{"filename":"a.pdf","bytes":)" + bytes +
                     "}}"),
               kRemotePage, ""},
      rules);
  auto* command = std::get_if<ToCommand>(&route);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->message.args["filename"], "a.pdf");
  // The arguments equal a plain parse of the same list.
  EXPECT_EQ(command->message.args["bytes"], Json::parse(bytes));
}

TEST(MessageLimits, the_refusal_names_the_limit) {
  // The default limit is named in MiB, a small one in bytes.
  EXPECT_EQ(too_large_text(MessageLimits{}), "message is larger than the limit of 256 MiB");
  EXPECT_EQ(too_large_text(MessageLimits{.max_bytes = 64}), "message is larger than the limit of 64 bytes");
}

TEST(TextBudget, takes_up_to_its_limit_and_gets_back_what_was_read) {
  TextBudget budget(100);
  // 60 then 40 uses the whole budget of 100, so even 1 more is refused.
  EXPECT_TRUE(budget.take(60));
  EXPECT_TRUE(budget.take(40));
  EXPECT_FALSE(budget.take(1));
  // Giving back 40 frees exactly 40: 41 is refused, 40 fits.
  budget.give_back(40);
  EXPECT_FALSE(budget.take(41));
  EXPECT_TRUE(budget.take(40));
  // A size near the largest does not wrap around.
  budget.give_back(100);
  // The largest size is refused instead of wrapping round to fit; the 100 given back is still
  // there for the next take.
  EXPECT_FALSE(budget.take(static_cast<std::size_t>(-1)));
  EXPECT_TRUE(budget.take(100));
}

struct PartCase {
  const char* name;
  std::string text;
  bool is_part;
  std::uint64_t id = 0;
  bool last = false;
  std::string piece;
};

class MessageParts : public ::testing::TestWithParam<PartCase> {};

TEST_P(MessageParts, are_told_by_their_keyed_head) {
  const auto& c = GetParam();
  // Gives no value unless the text opens with the keyed part head.
  auto part = read_message_part(c.text, kKey);
  ASSERT_EQ(part.has_value(), c.is_part);
  if (!part) return;
  EXPECT_EQ(part->id, c.id);
  EXPECT_EQ(part->last, c.last);
  EXPECT_EQ(part->piece, c.piece);
}

// The id may be as large as 2^64 - 1 but no larger; the piece is everything after the head's
// closing brace, and may be empty.
INSTANTIATE_TEST_SUITE_P(
    Heads, MessageParts,
    ::testing::Values(PartCase{"a_middle_part", keyed(R"(,"part":7,"last":false}{"ab)"), true, 7, false, R"({"ab)"},
                      PartCase{"the_last_part", keyed(R"(,"part":18446744073709551615,"last":true}cd"}})"), true,
                               18446744073709551615ull, true, R"(cd"}})"},
                      PartCase{"an_empty_piece", keyed(R"(,"part":1,"last":true})"), true, 1, true, ""},
                      PartCase{"a_whole_message", keyed(kCommand), false},
                      PartCase{"another_key", R"({"key":"0000","part":1,"last":true}x)", false},
                      PartCase{"no_id", keyed(R"(,"part":,"last":true}x)"), false},
                      PartCase{"an_id_too_large", keyed(R"(,"part":18446744073709551616,"last":true}x)"), false},
                      PartCase{"last_not_a_boolean", keyed(R"(,"part":1,"last":1}x)"), false}),
    [](const auto& info) { return qb::testing::case_name(info.param.name); });

TEST(PartAssembler, puts_parts_together_and_bounds_what_it_holds) {
  MessageLimits limits{.max_bytes = 40};
  // The checks below bear out 40 bytes for each message, 50 across all open messages and 2
  // messages open at once.
  PartAssembler parts(limits.max_bytes, 50, 2);
  using State = PartAssembler::State;
  auto add = [&](std::uint64_t id, bool last, std::string_view piece) { return parts.add({id, last, piece}, limits); };

  // Two messages in turns come back whole, each in its own order.
  EXPECT_EQ(add(1, false, "{\"key\":\"1").state, State::More);
  // Parts of two messages may arrive interleaved; each is kept apart.
  EXPECT_EQ(add(2, false, "{\"key\":\"2").state, State::More);
  EXPECT_EQ(add(1, false, ",a").state, State::More);
  auto one = add(1, true, ",b}");
  EXPECT_EQ(one.state, State::Whole);
  EXPECT_EQ(one.text, "{\"key\":\"1,a,b}");
  auto two = add(2, true, "}");
  EXPECT_EQ(two.text, "{\"key\":\"2}");

  // Past the message's limit: refused and forgotten, so its next part is refused too.
  EXPECT_EQ(add(3, false, "{\"key\":\"" + std::string(30, 'x')).state, State::More);
  // The opening part is 8 + 30 = 38 bytes; 10 more makes 48, past 40.
  auto big = add(3, false, std::string(10, 'y'));
  EXPECT_EQ(big.state, State::Refused);
  EXPECT_EQ(big.text, too_large_text(limits));
  EXPECT_EQ(add(3, true, "}").state, State::Refused);

  // Past what all open messages may hold together.
  EXPECT_EQ(add(4, false, "{\"key\":\"" + std::string(30, 'x')).state, State::More);
  // 28 bytes alone fit one message, but 38 already held plus 28 is 66, past 50.
  auto crowded = add(5, false, "{\"key\":\"" + std::string(20, 'x'));
  EXPECT_EQ(crowded.state, State::Refused);
  EXPECT_EQ(crowded.text, kTooManyLargeMessages);

  // Only the newest two stay open: a third forgets the oldest, whose rest is then refused.
  parts.abandon(4);
  EXPECT_EQ(add(6, false, "{\"key\":\"6").state, State::More);
  EXPECT_EQ(add(7, false, "{\"key\":\"7").state, State::More);
  EXPECT_EQ(add(8, false, "{\"key\":\"8").state, State::More);
  // Opening 8 forgot 6, the oldest of the three, so 6's last part has nothing to join.
  EXPECT_EQ(add(6, true, "}").state, State::Refused);
  EXPECT_EQ(add(7, true, "}").text, "{\"key\":\"7}");
}

}  // namespace
}  // namespace qb::shell::core
