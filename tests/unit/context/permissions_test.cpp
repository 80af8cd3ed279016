/*
 * Checks the permission set that decides which operations a page may call, and the scope checks
 * for addresses and paths. judge returns an empty string to allow and, otherwise, a refusal text
 * naming the operation, the window and the page kind. Grants map an operation name to entries,
 * each carrying a page kind, an address pattern, window patterns and webview patterns; the refused
 * list overrides them. service_scopes give each service its allowed addresses and paths.
 */
#include <gtest/gtest.h>

#include <string>

#include "context/permissions.hpp"

namespace qb::context {
namespace {

// The same label is used for the window and the webview, so a test on the window label does not
// pass through the webview pattern instead.
Caller own_page(std::string window = "main") {
  return Caller{PageKind::Own, "app://localhost/welcome.html", window, window};
}

Caller remote_page(std::string window = "main") {
  return Caller{PageKind::Remote, "https://editor.quillbox.com/en/1234", window, window};
}

struct Case {
  const char* operation;
  Caller caller;
  bool allowed;
};

// An allowed case must return exactly "", while a refused case only has to name the operation
// somewhere in its text; the exact wording is checked separately.
TEST(PermissionSet, judges_each_operation_by_page_kind_and_window) {
  const Case cases[] = {
      // Event subscription works on every page of the window "main".
      {"event.listen", own_page(), true},
      {"event.listen", remote_page(), true},
      {"event.listen", remote_page("other"), false},
      {"event.listen", own_page("other"), false},
      // The rest of the events service is for own pages only.
      {"event.emit", own_page(), true},
      {"event.emit", remote_page(), false},
      {"event.emit_to", own_page(), true},
      {"event.unlisten", own_page(), true},
      {"event.unlisten", remote_page(), false},
      // One granted operation of each service, from an own page and from a remote page.
      {"app.name", own_page(), true},
      {"app.version", remote_page(), false},
      {"app.register_listener", own_page(), true},
      {"image.from_bytes", own_page(), true},
      {"menu.set_as_windows_menu_macos", own_page(), true},
      {"path.join", own_page(), true},
      {"resources.close", own_page(), true},
      {"tray.set_visible", own_page(), true},
      {"webview.toggle_devtools", own_page(), true},
      {"window.toggle_maximize", own_page(), true},
      {"window.theme", remote_page(), false},
      {"dialog.message", own_page(), true},
      {"dialog.message", remote_page(), false},
      {"dialog.save", own_page(), true},
      {"fs.read_file", own_page(), true},  // granted; its scope refuses every path
      {"fs.read_text_file_lines_next", own_page(), true},
      {"fs.read_file", remote_page(), false},
      {"opener.open_url", own_page(), true},
      {"opener.open_url", remote_page(), false},
      {"opener.open_path", own_page(), true},
      {"opener.reveal_item", own_page(), true},
      {"os.locale", own_page(), true},
      {"os.locale", remote_page(), false},
      {"os.platform", own_page(), true},
      {"process.exit", own_page(), true},
      {"process.restart", remote_page(), false},
      // Operations that exist but are not granted.
      {"os.hostname", own_page(), false},
      {"window.close", own_page(), false},
      {"window.set_title", own_page(), false},
      {"window.set_size", own_page(), false},
      {"window.set_position", own_page(), false},
      {"window.start_dragging", own_page(), false},
      {"window.set_focus", own_page(), false},
      {"window.create", own_page(), false},
      {"webview.create", own_page(), false},
      {"fs.write_file", own_page(), false},
      {"fs.remove", own_page(), false},
      {"fs.rename", own_page(), false},
      {"fs.copy_file", own_page(), false},
      {"fs.watch", own_page(), false},
      {"app.show", own_page(), false},
      {"app.hide", own_page(), false},
      // Names that are no operation at all, and application commands.
      {"nothing.here", own_page(), false},
      {"", own_page(), false},
      {"Event.listen", remote_page(), false},
      {"event.listen ", remote_page(), false},
      {"mirror_save_to_disk", own_page(), false},
  };
  auto set = build_permission_set();
  for (const auto& c : cases) {
    auto verdict = judge(set, c.operation, c.caller);
    std::string who = std::string(c.caller.kind == PageKind::Own ? "own" : "remote") + " page in " + c.caller.window_label;
    if (c.allowed) {
      EXPECT_EQ(verdict, "") << c.operation << " from " << who;
    } else {
      EXPECT_NE(verdict.find(c.operation), std::string::npos)
          << c.operation << " from " << who << ": \"" << verdict << '"';
    }
  }
}

TEST(PermissionSet, refusal_text_names_the_operation_the_window_and_the_page_kind) {
  auto set = build_permission_set();
  // The refusal text has this fixed form: the operation, the quoted window label and the page kind
  // in parentheses.
  EXPECT_EQ(judge(set, "os.hostname", own_page()), "operation os.hostname not allowed on window \"main\" (own page)");
  EXPECT_EQ(judge(set, "dialog.message", remote_page()),
            "operation dialog.message not allowed on window \"main\" (remote page)");
}

TEST(PermissionSet, shape_of_the_set) {
  auto set = build_permission_set();
  // Every entry is limited to the window "main" and has no webview patterns, and only event.listen
  // admits a remote page.
  EXPECT_TRUE(set.refused.empty());
  for (const auto& [operation, entries] : set.grants) {
    ASSERT_FALSE(entries.empty()) << operation;
    for (const auto& e : entries) {
      EXPECT_EQ(e.window_patterns, std::vector<std::string>{"main"}) << operation;
      EXPECT_TRUE(e.webview_patterns.empty()) << operation;
      if (operation != "event.listen") {
        EXPECT_EQ(e.kind, PageKind::Own) << operation;
      }
    }
  }
  // event.listen has two entries, one for own pages and one for remote pages; every other
  // operation is granted to own pages only.
  EXPECT_EQ(set.grants.at("event.listen").size(), 2u);
  // Only opener and fs have scopes: opener admits four address patterns and no paths, and fs
  // admits nothing.
  EXPECT_EQ(set.service_scopes.size(), 2u);
  EXPECT_EQ(set.service_scopes.at("opener").allow_urls,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(set.service_scopes.at("opener").allow_paths.empty());
  EXPECT_TRUE(set.service_scopes.at("fs").allow_urls.empty());
  EXPECT_TRUE(set.service_scopes.at("fs").allow_paths.empty());
}

TEST(PermissionSet, the_refused_list_wins_over_the_grant) {
  auto set = build_permission_set();
  // Listing a granted operation as refused is enough to turn the verdict into a refusal.
  set.refused.push_back("event.listen");
  auto verdict = judge(set, "event.listen", own_page());
  EXPECT_NE(verdict.find("event.listen"), std::string::npos) << verdict;
}

TEST(PermissionSet, webview_label_admits_when_the_window_label_does_not) {
  PermissionSet set;
  // The entry fields are, in order: page kind, address pattern, window patterns and webview
  // patterns. The caller is admitted if either its window label or its webview label matches; "*"
  // stands for any rest of the label.
  set.grants["app.name"].push_back(GrantEntry{PageKind::Own, "", {"main"}, {"viewer-*"}});
  EXPECT_EQ(judge(set, "app.name", Caller{PageKind::Own, "", "other", "viewer-1"}), "");
  EXPECT_NE(judge(set, "app.name", Caller{PageKind::Own, "", "other", "editor"}), "");
  // "main" is matched against the whole label.
  EXPECT_NE(judge(set, "app.name", Caller{PageKind::Own, "", "main2", ""}), "");
  EXPECT_NE(judge(set, "app.name", Caller{PageKind::Own, "", "mai", ""}), "");
}

TEST(PermissionSet, remote_entries_match_the_page_address) {
  PermissionSet set;
  set.grants["app.name"].push_back(GrantEntry{PageKind::Remote, "https://editor.example/*", {"main"}, {}});
  EXPECT_EQ(judge(set, "app.name", Caller{PageKind::Remote, "https://editor.example/en/1", "main", ""}), "");
  EXPECT_NE(judge(set, "app.name", Caller{PageKind::Remote, "https://other.example/", "main", ""}), "");
  // A remote entry never admits an own page, nor an own entry a remote one.
  EXPECT_NE(judge(set, "app.name", Caller{PageKind::Own, "https://editor.example/x", "main", ""}), "");
}

TEST(PermissionSet, opener_scope_admits_exactly_four_address_prefixes) {
  auto set = build_permission_set();
  struct UrlCase {
    const char* url;
    bool inside;
  } cases[] = {
      {"https://quillbox.com/", true},  {"https://", true},          {"http://example.com/a?b", true},
      {"mailto:ann@example.com", true}, {"tel:+123", true},          {"mailto:", true},
      {"ftp://example.com/", false},    {"HTTPS://example.com", false}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},   {" https://x", false},       {"", false},
      {"httpx://a", false},             {"http:/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_in_scope(set, "opener", c.url), c.inside) << c.url;
}

TEST(PermissionSet, no_path_and_no_file_is_inside_a_scope) {
  auto set = build_permission_set();
  for (const char* path : {"/", "/home/ann/a.pdf", "a.pdf", "", "/tmp/*"}) {
    EXPECT_FALSE(path_in_scope(set, "fs", path)) << path;
    EXPECT_FALSE(path_in_scope(set, "opener", path)) << path;
  }
  EXPECT_FALSE(url_in_scope(set, "fs", "https://example.com/"));
  // A service without a scope of its own holds nothing.
  EXPECT_FALSE(url_in_scope(set, "dialog", "https://example.com/"));
  EXPECT_FALSE(path_in_scope(set, "nothing", "/"));
}

TEST(PermissionSet, scope_patterns_deny_first_and_never_admit_a_parent_step) {
  PermissionSet set;
  // The third list is checked against the path before admission, so a path matching both a deny
  // and an allow pattern is refused.
  set.service_scopes["fs"] = Scope{{}, {"/data/*"}, {"/data/secret*"}};
  EXPECT_TRUE(path_in_scope(set, "fs", "/data/a.pdf"));
  // "*" here matches across "/" into subfolders.
  EXPECT_TRUE(path_in_scope(set, "fs", "/data/sub/b.pdf"));
  EXPECT_FALSE(path_in_scope(set, "fs", "/data/secret.txt"));
  EXPECT_FALSE(path_in_scope(set, "fs", "/data/../etc/passwd"));
  EXPECT_FALSE(path_in_scope(set, "fs", "/database"));
  EXPECT_TRUE(path_in_scope(set, "fs", "/data/..hidden"));
}

}  // namespace
}  // namespace qb::context
