// The event service: subscriptions per document, and events delivered to them.
#include "builtin_fixture.hpp"
#include "shell/core/bridge/message.hpp"
#include "shell/core/builtins/builtins.hpp"

namespace qb::shell::core::testing {
namespace {

using ::testing::StartsWith;

// These are the args event.listen expects: the event name, a numeric handler id, and the document
// id, which defaults to doc1.
Json listen_args(const char* event, int id, const char* doc = "doc1") {
  return {{"event", event}, {"handler", id}, {"doc", doc}};
}

// listen answers with the handler id it registered. One emit gives one script for the document,
// listing every matching handler id in registration order (here 1 and then 3), not one script per
// handler. An event that nothing listens to runs no script.
TEST_F(BuiltinsTest, an_event_reaches_the_listeners_of_its_name_only) {
  EXPECT_EQ(value_of("event.listen", listen_args("quillbox://menu/save", 1)), 1);
  value_of("event.listen", listen_args("quillbox://menu/open-pdf", 2));
  value_of("event.listen", listen_args("quillbox://menu/save", 3));
  services().emit("quillbox://menu/save", nullptr);
  ASSERT_EQ(scripts_.size(), 1u);
  EXPECT_EQ(scripts_[0], dispatch_script("doc1", {1, 3}, "quillbox://menu/save", nullptr));
  services().emit("quillbox://menu/nothing-listens", nullptr);
  EXPECT_EQ(scripts_.size(), 1u);
}

// The table holds one document at a time. A listen from a different doc discards all of the old
// doc's subscriptions before its own is added.
TEST_F(BuiltinsTest, a_new_document_replaces_the_old_documents_listeners) {
  value_of("event.listen", listen_args("e", 1, "old"));
  value_of("event.listen", listen_args("e", 2, "old"));
  value_of("event.listen", listen_args("e", 1, "new"));
  EXPECT_EQ(services().listeners().doc(), "new");
  EXPECT_EQ(services().listeners().ids_for("e"), std::vector<std::uint64_t>{1});
  // The old document is gone: its unsubscriptions change nothing.
  value_of("event.unlisten", {{"event", "e"}, {"id", 1}, {"doc", "old"}});
  EXPECT_EQ(services().listeners().ids_for("e"), std::vector<std::uint64_t>{1});
}

// unlisten answers null and matches on both the event name and the id.
TEST_F(BuiltinsTest, unlisten_drops_one_subscription) {
  value_of("event.listen", listen_args("e", 1));
  value_of("event.listen", listen_args("e", 2));
  EXPECT_EQ(value_of("event.unlisten", {{"event", "e"}, {"id", 1}, {"doc", "doc1"}}), nullptr);
  // the id under another event name is not this subscription
  value_of("event.unlisten", {{"event", "other"}, {"id", 2}, {"doc", "doc1"}});
  // Only id 1 under e was removed, and the unlisten under another event name changed nothing.
  EXPECT_EQ(services().listeners().ids_for("e"), std::vector<std::uint64_t>{2});
}

// emit sends its payload to the listeners of the named event. emit_to reaches them only when the
// target equals this window's label, main, so the "other" target adds no script. Exactly two
// scripts result, and the missing payload goes out as null.
TEST_F(BuiltinsTest, a_page_can_emit_to_all_its_listeners_or_to_this_window) {
  value_of("event.listen", listen_args("ping", 4));
  EXPECT_EQ(value_of("event.emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}), nullptr);
  EXPECT_EQ(value_of("event.emit_to", {{"target", "main"}, {"event", "ping"}}), nullptr);
  EXPECT_EQ(value_of("event.emit_to", {{"target", "other"}, {"event", "ping"}}), nullptr);
  EXPECT_EQ(scripts_, (std::vector<std::string>{dispatch_script("doc1", {4}, "ping", {{"n", 1}}),
                                                dispatch_script("doc1", {4}, "ping", nullptr)}));
}

// The refused args are these: a missing, empty or non-string event; a missing handler; a negative,
// fractional or string handler; a missing doc; a 65-character doc; and args that are not an
// object.
TEST_F(BuiltinsTest, ill_formed_subscriptions_are_refused) {
  const Json cases[] = {
      {{"handler", 1}, {"doc", "d"}},
      {{"event", ""}, {"handler", 1}, {"doc", "d"}},
      {{"event", 7}, {"handler", 1}, {"doc", "d"}},
      {{"event", "e"}, {"doc", "d"}},
      {{"event", "e"}, {"handler", -1}, {"doc", "d"}},
      {{"event", "e"}, {"handler", 1.5}, {"doc", "d"}},
      {{"event", "e"}, {"handler", "1"}, {"doc", "d"}},
      {{"event", "e"}, {"handler", 1}},
      {{"event", "e"}, {"handler", 1}, {"doc", std::string(65, 'd')}},
      Json::array({1, 2}),
  };
  for (const Json& args : cases)
    EXPECT_THAT(error_of("event.listen", args), StartsWith("invalid args for event.listen")) << args.dump();
  // No refused call got as far as registering, so no document was ever adopted.
  EXPECT_TRUE(services().listeners().doc().empty());
}

}  // namespace
}  // namespace qb::shell::core::testing
