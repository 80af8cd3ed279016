// The page bridge's messages as values: the key, reading and bounding a message, telling own
// pages from remote ones, and the event script.
#include <gtest/gtest.h>

#include "case_name.hpp"

#include <fstream>
#include <sstream>
#include <string>

#include "context/app_context.hpp"
#include "shell/core/bridge/message.hpp"
#include "shell/core/builtins/builtins.hpp"

namespace qb::shell::core {
namespace {

using context::PageKind;

// make_page_key is called twice to show that fresh keys differ, while launch_page_key is compared
// by address: the same object on each call means one key is made per process and reused. 32
// characters at 4 bits each give the 128 bits, and only lowercase hex digits are accepted.
TEST(PageKey, is_128_random_bits_in_hex_and_fixed_for_the_launch) {
  std::string a = make_page_key(), b = make_page_key();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(&launch_page_key(), &launch_page_key());
  EXPECT_EQ(launch_page_key().size(), 32u);
}

// Each occurrence is replaced, whether quoted or bare, and the quotes around the first are kept,
// so the key lands inside the script's string literal. Text with no placeholder comes back
// unchanged.
TEST(PageKey, is_written_over_every_placeholder_and_nothing_else) {
  EXPECT_EQ(with_page_key("a \"__SHELL_PAGE_KEY__\" b __SHELL_PAGE_KEY__", "k1"), "a \"k1\" b k1");
  EXPECT_EQ(with_page_key("no placeholder", "k1"), "no placeholder");
}

// Even an empty page table yields six page scripts. The first is the core script that defines
// window.__SHELL__, and it alone carries the key.
TEST(PageKey, the_core_script_holds_the_placeholder_once_and_the_other_scripts_none) {
  auto scripts = context::build_app_context(context::PageTable{}).page_scripts;
  ASSERT_EQ(scripts.size(), 6u);
  auto count = [](const std::string& s) {
    std::size_t n = 0;
    // The search resumes at at + 1 rather than past the whole match, so overlapping occurrences
    // would also be counted.
    for (auto at = s.find(kKeyPlaceholder); at != std::string::npos; at = s.find(kKeyPlaceholder, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(scripts[0]), 1u);
  EXPECT_NE(scripts[0].find("window.__SHELL__"), std::string::npos);
  for (std::size_t i = 1; i < scripts.size(); ++i) EXPECT_EQ(count(scripts[i]), 0u) << i;
  // After keying, no placeholder is left and the 32-digit key appears wrapped in double quotes.
  // This shows the core script writes its placeholder inside a string literal.
  std::string keyed = with_page_key(scripts[0], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(keyed.find(kKeyPlaceholder), std::string::npos);
  EXPECT_NE(keyed.find("\"0123456789abcdef0123456789abcdef\""), std::string::npos);
}

// One row of the key_matches table: the gtest name, the string a page sent, and whether it must
// match the fixed key.
struct KeyCase {
  const char* name;
  const char* given;
  bool matches;
};

class KeyCheck : public ::testing::TestWithParam<KeyCase> {};

// Every row is checked against the same 32-digit key. The rows differ in the last digit, in case,
// and by one character shorter or longer, so the match is exact, case-sensitive and
// length-checked.
TEST_P(KeyCheck, accepts_only_the_exact_key) {
  EXPECT_EQ(key_matches(GetParam().given, "6f1c0e2a9b8d7c6e5f4a3b2c1d0e9f8a"), GetParam().matches);
}

// The fourth argument makes each row's name field the test name, so a failure reports, for
// example, Cases/KeyCheck.upper_case.
INSTANTIATE_TEST_SUITE_P(Cases, KeyCheck,
                         ::testing::Values(KeyCase{"the_key", "6f1c0e2a9b8d7c6e5f4a3b2c1d0e9f8a", true},
                                           KeyCase{"last_digit_differs", "6f1c0e2a9b8d7c6e5f4a3b2c1d0e9f8b", false},
                                           KeyCase{"upper_case", "6F1C0E2A9B8D7C6E5F4A3B2C1D0E9F8A", false},
                                           KeyCase{"one_short", "6f1c0e2a9b8d7c6e5f4a3b2c1d0e9f8", false},
                                           KeyCase{"one_long", "6f1c0e2a9b8d7c6e5f4a3b2c1d0e9f8a0", false},
                                           KeyCase{"empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two empty strings are equal, yet key_matches must refuse them. An unset key can never be
// satisfied by an empty key from a page.
TEST(PageKey, an_empty_key_matches_nothing) { EXPECT_FALSE(key_matches("", "")); }

// The depth is the deepest run of open brackets or braces in the raw text, with everything inside
// string literals skipped. For example, {"a":[1,{"b":[]}]} opens an object, an array, an object
// and an array, giving 4. In the third case the brackets sit inside a string, so only the outer
// object counts.
TEST(MessageJson, counts_nesting_outside_strings_only) {
  EXPECT_EQ(json_nesting_depth("1"), 0u);
  EXPECT_EQ(json_nesting_depth("{\"a\":[1,{\"b\":[]}]}"), 4u);
  EXPECT_EQ(json_nesting_depth("{\"a\":\"[[[[{{{\"}"), 1u);
  // The escaped quote does not end the string, so the three brackets after it stay inside it, and
  // only the outer array counts.
  EXPECT_EQ(json_nesting_depth("[\"\\\"[[[\"]"), 1u);
  // A backslash escaped by another ends nothing: the quote after the pair closes the string.
  EXPECT_EQ(json_nesting_depth(R"(["\\",[[[]]]])"), 4u);
  // Three backslashes read as an escaped backslash followed by an escaped quote, so the string
  // runs on through "[" and closes at the next quote. The trailing [] then adds one level to the
  // outer array, giving 2.
  EXPECT_EQ(json_nesting_depth(R"(["a\\\"[",[]])"), 2u);
  // The text is unterminated, yet the scan still reports the one array opened before the unclosed
  // string instead of failing.
  EXPECT_EQ(json_nesting_depth(R"(["[[)"), 1u);
}

// The result tests as a bool and dereferences to a Json. It is empty for empty text, truncated
// text, single-quoted keys, and a string holding bytes that are not valid UTF-8.
TEST(MessageJson, reads_valid_json_and_refuses_what_is_not) {
  auto ok = parse_message_json("{\"a\":[1,2]}");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["a"][1], 2);
  EXPECT_FALSE(parse_message_json(""));
  EXPECT_FALSE(parse_message_json("{\"a\":"));
  EXPECT_FALSE(parse_message_json("{'a':1}"));
  EXPECT_FALSE(parse_message_json("\"\xff\xfe\""));
}

// What a string the page wrote reads as; "refused" when the message is refused.
std::string string_read(const std::string& written) {
  // The written text is spliced raw into a JSON string, so its escapes are read exactly as a
  // page's JSON would be. at("s") always finds its key after a successful parse, because the
  // template always yields an object with that key.
  auto value = parse_message_json("{\"s\":\"" + written + "\"}");
  return value ? value->at("s").get<std::string>() : "refused";
}

TEST(MessageJson, reads_a_lone_surrogate_as_the_replacement_character_and_a_pair_as_its_character) {
  // This is the UTF-8 encoding of U+FFFD. The parser puts one of these in place of each unpaired
  // surrogate escape instead of refusing the message.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string written, read;
  } cases[] = {
      {R"(\ud800report.pdf)", fffd + "report.pdf"},
      {R"(report\uDFFF)", "report" + fffd},
      {R"(a\udbff)", "a" + fffd},                   // a high half at the string's end
      {R"(\ud800\ud800x)", fffd + fffd + "x"},      // two high halves
      {R"(\ude00\ud83d)", fffd + fffd},             // a pair the wrong way round
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},   // a pair written as escapes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // and as the character itself
      {R"(\\ud800)", R"(\ud800)"},                // an escaped backslash, then plain letters
      {R"(\\\ud800)", "\\" + fffd},             // a backslash, then a lone half
      {R"(\u00e9\n\"\ud800)", "\xC3\xA9\n\"" + fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(string_read(c.written), c.read) << c.written;
  // A truncated escape is still refused, as before.
  EXPECT_EQ(string_read(R"(\ud8)"), "refused");
}

// With a 64-byte cap and a depth of 3, three nested arrays pass and four fail. A string of 70 x's
// is 72 bytes with its two quotes, which is over 64. The last call uses the default limits.
TEST(MessageJson, refuses_messages_past_the_limits) {
  MessageLimits limits{.max_bytes = 64, .max_depth = 3};
  EXPECT_TRUE(parse_message_json("[[[1]]]", limits));
  EXPECT_FALSE(parse_message_json("[[[[1]]]]", limits));
  EXPECT_FALSE(parse_message_json("\"" + std::string(70, 'x') + "\"", limits));
  // The default limit keeps a page from exhausting the stack with deep nesting.
  EXPECT_FALSE(parse_message_json(std::string(100000, '[') + std::string(100000, ']')));
}

// The input here is an already parsed Json, and kind, name, args and page are taken from it. The
// key field is present but is not among the checked results.
TEST(PageMessage, reads_kind_name_args_and_page) {
  auto m = parse_page_message(Json::parse(
      R"({"key":"k","kind":"builtin","name":"event.listen","args":{"event":"e"},"page":"app://localhost/x.html"})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, PageMessage::Kind::Builtin);
  EXPECT_EQ(m->name, "event.listen");
  EXPECT_EQ(m->args, Json::parse(R"({"event":"e"})"));
  EXPECT_EQ(m->page, "app://localhost/x.html");

  // Omitted args become an empty object and an omitted page becomes an empty string. An explicit
  // null for args is turned into the same empty object, so absent and null args read alike.
  auto command = parse_page_message(Json::parse(R"({"kind":"command","name":"go_home"})"));
  ASSERT_TRUE(command);
  EXPECT_EQ(command->kind, PageMessage::Kind::Command);
  EXPECT_EQ(command->args, Json::object());
  EXPECT_EQ(command->page, "");
  EXPECT_EQ(parse_page_message(Json::parse(R"({"kind":"command","name":"x","args":null})"))->args, Json::object());
  // Arguments of another shape go on as they are; the command decides.
  EXPECT_EQ(parse_page_message(Json::parse(R"({"kind":"command","name":"x","args":[1]})"))->args, Json::parse("[1]"));
}

// Each refused input comes back empty: a top-level array or string, a missing kind, an unknown or
// non-string kind, and a missing or non-string name.
TEST(PageMessage, refuses_malformed_messages) {
  for (const char* text : {R"([1,2])", R"("text")", R"({"name":"x"})", R"({"kind":"other","name":"x"})",
                           R"({"kind":1,"name":"x"})", R"({"kind":"command"})", R"({"kind":"command","name":7})"})
    EXPECT_FALSE(parse_page_message(Json::parse(text))) << text;
}

// One classify_page case: the address the view shows, the address of the page that sent the
// message, and the expected kind.
struct KindCase {
  const char* view;
  const char* page;
  PageKind kind;
};

class PageKindRule : public ::testing::TestWithParam<KindCase> {};

TEST_P(PageKindRule, own_only_under_app_localhost) {
  EXPECT_EQ(classify_page(GetParam().view, GetParam().page), GetParam().kind)
      << GetParam().view << " / " << GetParam().page;
}

// Addresses hold characters that gtest forbids in test names, so the combined text goes through
// case_name first.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageKindRule,
    ::testing::Values(KindCase{"app://localhost/welcome.html", "app://localhost/welcome.html", PageKind::Own},
                      KindCase{"app://localhost/login.html?x=1", "app://localhost/index.html", PageKind::Own},
                      // a remote page still talking while the view already loads an own page
                      KindCase{"app://localhost/welcome.html", "https://editor.example.com/", PageKind::Remote},
                      KindCase{"https://editor.example.com/doc", "app://localhost/welcome.html", PageKind::Remote},
                      KindCase{"app://localhost.evil.com/x", "app://localhost.evil.com/x", PageKind::Remote},
                      KindCase{"app://localhostx/x", "app://localhostx/x", PageKind::Remote},
                      KindCase{"app://localhost", "app://localhost", PageKind::Remote},
                      KindCase{"app://other/x", "app://other/x", PageKind::Remote},
                      KindCase{"https://localhost/x", "https://localhost/x", PageKind::Remote},
                      KindCase{"", "", PageKind::Remote}),
    [](const auto& info) { return qb::testing::case_name(std::string(info.param.view) + " showing " + info.param.page); });

// The call is wrapped in a function that receives window.__SHELL_DISPATCH__ and calls it only if
// it is a function, so a page without a dispatcher raises no error. The arguments are the document
// id, the array of listener ids, the event name, and the payload, where nullptr becomes null.
TEST(EventScript, calls_the_dispatch_function_with_the_document_ids_event_and_payload) {
  EXPECT_EQ(dispatch_script("d1", {1, 7}, "quillbox://menu/save", nullptr),
            "(function(d){if(typeof d===\"function\")d(\"d1\",[1,7],\"quillbox://menu/save\",null);})"
            "(window.__SHELL_DISPATCH__);");
}

// The payload tries to close the string and inject code. It also holds the U+2028 line separator,
// a closing script tag, a valid multi-byte character and an invalid byte. Every byte of the
// resulting script must still be ASCII.
TEST(EventScript, keeps_any_payload_inside_its_literal) {
  Json payload = {{"text", "\"); alert(1); (\"\u2028</script>\xc3\xa9"}, {"bad", "\xff"}};
  std::string script = dispatch_script("d", {1}, "e\"", payload);
  for (unsigned char c : script) EXPECT_LT(c, 0x80) << "non-ASCII byte in the script";
  // The payload's text reads back unchanged from the script.
  auto open = script.find("\"e\\\"\",") + 6;
  // rfind finds the end of the call, so the substring is exactly the payload JSON. Only the text
  // field is compared once it is parsed back.
  auto close = script.rfind(");})");
  Json back = Json::parse(script.substr(open, close - open));
  EXPECT_EQ(back["text"], payload["text"]);
}

}  // namespace
}  // namespace qb::shell::core
