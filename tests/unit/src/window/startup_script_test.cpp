/*
 * Checks that text turned into a JavaScript string literal is escaped only where it would
 * otherwise change or break, and that the startup script is three global assignments followed by
 * the injected script exactly as given. The no-argument startup script is compared with one built
 * from the configured editor and base URLs and the inject.js file from the source tree. The save
 * hook script is checked only for its outer shape.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "config.hpp"
#include "js_literal.hpp"
#include "window/save_hook.hpp"
#include "window/startup_script.hpp"

namespace {

TEST(JsStringLiteral, escapes_exactly_what_would_change_the_text) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"https://editor.quillbox.com", R"("https://editor.quillbox.com")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {std::string("\0" "1", 2), R"("\u{0}1")"},  // "\01" would be an octal escape
      {"'single' and `back`", R"("'single' and `back`")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},                          // C1 control NEL
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u{2028}\u{2029}")"},  // line and paragraph separators
      {"\xc2\xa0", R"("\u{a0}")"},                          // no-break space
      {"\xe2\x80\x8b\xef\xbb\xbf", R"("\u{200b}\u{feff}")"},  // format characters
      {"\xef\xbf\xbf", R"("\u{ffff}")"},                    // noncharacter
      {"caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x92\xa9", "\"caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x92\xa9\""},
      {"a \x7e", R"("a ~")"},
      {"\xff", "\"\xef\xbf\xbd\""},  // ill-formed input reads as U+FFFD
  };
  // Streaming the expected literal names the failing case in the test output.
  for (const auto& [text, literal] : cases) EXPECT_EQ(qb::js_string_literal(text), literal) << literal;
}

TEST(StartupScript, is_three_assignments_then_the_injected_script) {
  EXPECT_EQ(qb::build_startup_script("https://editor.example", "https://site.example", "console.log(1);\n"),
            "window.__quillboxIsDev = false;\n"
            "window.__quillboxEditorOrigin = \"https://editor.example\";\n"
            "window.__quillboxBaseOrigin = \"https://site.example\";\n"
            "console.log(1);\n");
  EXPECT_EQ(qb::build_startup_script("https://e.example/a\"b", "https://s.example/c\\d\te", ""),
            "window.__quillboxIsDev = false;\n"
            "window.__quillboxEditorOrigin = \"https://e.example/a\\\"b\";\n"
            "window.__quillboxBaseOrigin = \"https://s.example/c\\\\d\\te\";\n");
}

TEST(StartupScript, uses_the_configured_origins_and_the_whole_injected_script) {
  std::ifstream file(std::string(QB_SOURCE_DIR) + "/web/inject/inject.js", std::ios::binary);
  // Binary mode keeps the file's bytes unchanged, and a file that cannot be opened gives an empty
  // string rather than an error.
  std::string inject = file ? std::string(std::istreambuf_iterator<char>(file), {}) : std::string();
  EXPECT_EQ(qb::build_startup_script(),
            qb::build_startup_script(qb::config::EDITOR_URL(), qb::config::BASE_URL(), inject));
}

TEST(SaveHookScript, is_one_invoked_arrow_function_between_line_feeds) {
  const std::string& s = qb::save_hook_script();
  // Only the wrapper is pinned (a leading line feed, an immediately invoked arrow function, a
  // trailing line feed); the body is not inspected.
  EXPECT_TRUE(s.starts_with("\n(() => {")) << s;
  EXPECT_TRUE(s.ends_with("})()\n")) << s;
}

}  // namespace
