// The built-in services: which calls reach a service, what each answers, and what it refuses.
#include <sys/utsname.h>

#include <cstdlib>

#include "builtin_fixture.hpp"
#include "shell/core/bridge/message.hpp"
#include "shell/core/builtins/ops.hpp"

namespace qb::shell::core::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Some services are offered even when the grant refuses some of their operations, such as
// os.hostname and fs.write_file. Whole services like window, menu, tray, image, path and resources
// are not offered. Neither is a bare service name, a name with an empty side of the dot, or a
// near-miss name such as events.
TEST(ServiceOffered, names_the_services_this_shell_has) {
  for (const char* op : {"event.listen", "app.name", "dialog.open", "fs.read_file", "opener.open_url", "os.locale",
                         "process.exit", "os.hostname", "fs.write_file"})
    EXPECT_TRUE(service_offered(op)) << op;
  for (const char* op : {"window.set_title", "window.title", "webview.list", "menu.new", "tray.new", "image.new",
                         "path.join", "resources.close", "event", "event.", ".listen", "", "events.listen"})
    EXPECT_FALSE(service_offered(op)) << op;
}

// An operation of a service that is not offered is answered "unknown operation" whoever calls.
// Even a remote caller gets that text for menu.new rather than a permission refusal.
TEST_F(BuiltinsTest, services_the_shell_does_not_have_are_unknown_operations) {
  for (const char* op : {"window.set_title", "window.title", "webview.list", "menu.new", "image.new", "path.join"})
    EXPECT_EQ(error_of(op), std::string("unknown operation ") + op);
  EXPECT_EQ(error_of("menu.new", Json::object(), remote()), "unknown operation menu.new");
}

// For offered services outside the grant, the refusal names the operation and is exactly what
// context::judge returns for the same caller.
TEST_F(BuiltinsTest, operations_outside_the_grant_are_refused_by_the_judgement) {
  for (const char* op : {"os.hostname", "fs.write_file", "fs.remove", "app.show", "app.hide", "event.bogus"}) {
    std::string refusal = error_of(op);
    EXPECT_THAT(refusal, HasSubstr(op));
    EXPECT_EQ(refusal, context::judge(context_.permissions, op, own()));
  }
}

// A remote caller may run event.listen, but every other operation tried is refused by name. Each
// is given the keys it would need, so no refusal can come from a missing argument. The fake
// shell's records show that none of them acted.
TEST_F(BuiltinsTest, remote_pages_may_subscribe_to_events_and_nothing_else) {
  Json listen = {{"event", "quillbox://menu/save"}, {"handler", 1}, {"doc", "d"}};
  auto r = call("event.listen", listen, remote());
  EXPECT_FALSE(r->error());
  for (const char* op : {"dialog.message", "opener.open_url", "os.locale", "app.name", "event.emit", "process.exit"})
    EXPECT_THAT(error_of(op, {{"message", "x"}, {"url", "https://x/"}, {"event", "e"}}, remote()), HasSubstr(op));
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(shell_.opened_urls.empty());
  EXPECT_TRUE(exits_.empty());
}

// The caller's labels are judged too: the same own page under the window and webview label other
// is refused.
TEST_F(BuiltinsTest, an_own_page_in_another_window_is_refused) {
  context::Caller elsewhere = own();
  elsewhere.window_label = elsewhere.webview_label = "other";
  EXPECT_THAT(error_of("app.name", Json::object(), elsewhere), HasSubstr("app.name"));
}

// The two listener operations take a handler id and answer null.
TEST_F(BuiltinsTest, app_info_answers_the_identity) {
  EXPECT_EQ(value_of("app.name"), "Quillbox");
  EXPECT_EQ(value_of("app.version"), "0.1.0");
  EXPECT_EQ(value_of("app.identifier"), "com.quillbox.desktop");
  EXPECT_EQ(value_of("app.shell_version"), "0.1.0");
  EXPECT_EQ(value_of("app.bundle_type"), "deb");
  EXPECT_EQ(value_of("app.register_listener", {{"handler", 3}}), nullptr);
  EXPECT_EQ(value_of("app.remove_listener", {{"handler", 3}}), nullptr);
}

// os.version must equal uname's release on the machine running the test. The family, type and
// platform are fixed strings, and the executable extension is empty.
TEST_F(BuiltinsTest, os_info_answers_for_this_system) {
  struct utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(value_of("os.family"), "unix");
  EXPECT_EQ(value_of("os.type"), "linux");
  EXPECT_EQ(value_of("os.platform"), "linux");
  EXPECT_EQ(value_of("os.exe_extension"), "");
  EXPECT_EQ(value_of("os.version"), u.release);
  EXPECT_FALSE(value_of("os.arch").get<std::string>().empty());
}

// The codeset after the dot and the modifier after @ are dropped, and the underscore becomes a
// hyphen. C, C.UTF-8, POSIX and the empty string name no language and give nullopt.
TEST(Locale, posix_names_become_language_tags) {
  EXPECT_EQ(builtin::bcp47_from_posix("en_US.UTF-8"), "en-US");
  EXPECT_EQ(builtin::bcp47_from_posix("de_DE@euro"), "de-DE");
  EXPECT_EQ(builtin::bcp47_from_posix("fr"), "fr");
  EXPECT_EQ(builtin::bcp47_from_posix("C"), std::nullopt);
  EXPECT_EQ(builtin::bcp47_from_posix("C.UTF-8"), std::nullopt);
  EXPECT_EQ(builtin::bcp47_from_posix("POSIX"), std::nullopt);
  EXPECT_EQ(builtin::bcp47_from_posix(""), std::nullopt);
}

// The four variables are saved and cleared first so the host's settings cannot leak in, then
// restored at the end. They are read in this order, and one without a usable tag is skipped.
// LANGUAGE is a colon-separated list, and its first entry, nb_NO, is the one used. With all four
// unset, the answer is null.
TEST_F(BuiltinsTest, os_locale_follows_the_environment_in_gettext_order) {
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) saved.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
  for (const char* n : names) unsetenv(n);
  setenv("LANG", "pt_BR.UTF-8", 1);
  EXPECT_EQ(value_of("os.locale"), "pt-BR");
  setenv("LC_ALL", "C", 1);  // no tag here: the next one is taken
  EXPECT_EQ(value_of("os.locale"), "pt-BR");
  setenv("LANGUAGE", "nb_NO:en", 1);
  EXPECT_EQ(value_of("os.locale"), "nb-NO");
  for (const char* n : names) unsetenv(n);
  EXPECT_EQ(value_of("os.locale"), nullptr);
  for (std::size_t i = 0; i < saved.size(); ++i)
    if (saved[i]) setenv(names[i], saved[i]->c_str(), 1);
}

// The scope admits http, https, mailto and tel. The scheme check is case-sensitive and a leading
// space is refused. A refused address never reaches the shell, so the count stays at 4. A missing
// or non-string url gives an args error that names the key.
TEST_F(BuiltinsTest, opener_opens_addresses_inside_its_scope_only) {
  for (const char* url : {"https://example.com/a", "http://example.com/", "mailto:ann@example.com", "tel:+1555"})
    EXPECT_EQ(value_of("opener.open_url", {{"url", url}}), nullptr) << url;
  EXPECT_EQ(shell_.opened_urls,
            (std::vector<std::string>{"https://example.com/a", "http://example.com/", "mailto:ann@example.com",
                                      "tel:+1555"}));
  for (const char* url : {"ftp://example.com/", "HTTPS://example.com/", "javascript:alert(1)", "file:///etc/passwd",
                          " https://example.com/", ""})
    EXPECT_EQ(error_of("opener.open_url", {{"url", url}}),
              std::string("the address ") + url + " is not allowed for opener.open_url");
  EXPECT_EQ(shell_.opened_urls.size(), 4u);
  EXPECT_EQ(error_of("opener.open_url"), "invalid args for opener.open_url: missing key `url`");
  EXPECT_EQ(error_of("opener.open_url", {{"url", 5}}), "invalid args for opener.open_url: `url` must be a string");
}

// The shell's opener error reaches the page unchanged, as the rejection text.
TEST_F(BuiltinsTest, opener_passes_on_the_opener_failure) {
  shell_.opener_error = "no handler for the address";
  EXPECT_EQ(error_of("opener.open_url", {{"url", "https://example.com/"}}), "no handler for the address");
}

// No path is admitted for the opener, so open_path and reveal_item refuse every path, the plural
// paths form included. The fake shell records no call.
TEST_F(BuiltinsTest, opener_refuses_every_path) {
  for (const char* path : {"/tmp", "/home/ann/a.pdf", "relative.pdf", "/"}) {
    EXPECT_EQ(error_of("opener.open_path", {{"path", path}}),
              std::string("the path ") + path + " is not allowed for opener.open_path");
    EXPECT_THAT(error_of("opener.reveal_item", {{"path", path}}), HasSubstr("is not allowed for opener.reveal_item"));
  }
  EXPECT_THAT(error_of("opener.reveal_item", {{"paths", {"/tmp", "/var"}}}), HasSubstr("not allowed"));
  EXPECT_TRUE(shell_.opened_paths.empty());
  EXPECT_TRUE(shell_.revealed.empty());
}

// Only the message text reaches the host message box; the title is not part of what is recorded.
TEST_F(BuiltinsTest, dialog_message_shows_the_text) {
  EXPECT_EQ(value_of("dialog.message", {{"message", "Saved."}, {"title", "Quillbox"}}), nullptr);
  EXPECT_EQ(messages_, std::vector<std::string>{"Saved."});
  EXPECT_EQ(error_of("dialog.message"), "invalid args for dialog.message: missing key `message`");
}

// Counts which picker the builtins chose, then leaves the answer and the recording to FakeShell.
class PickingShell : public qb::testing::FakeShell {
 public:
  void pick_folder(FileDialog d, rt::OneShotSender<std::optional<std::string>> answer) override {
    ++folders;
    FakeShell::pick_folder(std::move(d), std::move(answer));
  }
  void pick_save_path(FileDialog d, rt::OneShotSender<std::optional<std::string>> answer) override {
    ++saves;
    FakeShell::pick_save_path(std::move(d), std::move(answer));
  }
  int folders = 0, saves = 0;
};

class DialogTest : public BuiltinsTest {
 protected:
  // This must be set before the first call, because services() reads host_shell_ only when it
  // first builds the Builtins.
  DialogTest() { host_shell_ = &picking; }
  PickingShell picking;
};

// Title and filters pass through, but only the last component of defaultPath becomes default_name.
// With multiple set, the single pick is wrapped in an array. directory uses pick_folder and
// dialog.save uses pick_save_path. A set but empty answer means cancel and gives null.
TEST_F(DialogTest, open_answers_the_picked_path_or_null_on_cancel) {
  picking.dialog_answer = std::optional<std::string>("/home/ann/a.pdf");
  Json args = {{"title", "Pick"},
               {"defaultPath", "/home/ann/start.pdf"},
               {"filters", {{{"name", "PDF Documents"}, {"extensions", {"pdf"}}}}}};
  EXPECT_EQ(value_of("dialog.open", args), "/home/ann/a.pdf");
  ASSERT_EQ(picking.dialogs.size(), 1u);
  EXPECT_EQ(picking.dialogs[0].title, "Pick");
  EXPECT_EQ(picking.dialogs[0].default_name, "start.pdf");
  ASSERT_EQ(picking.dialogs[0].filters.size(), 1u);
  EXPECT_EQ(picking.dialogs[0].filters[0].name, "PDF Documents");
  EXPECT_EQ(picking.dialogs[0].filters[0].extensions, std::vector<std::string>{"pdf"});

  EXPECT_EQ(value_of("dialog.open", {{"multiple", true}}), Json::array({"/home/ann/a.pdf"}));
  EXPECT_EQ(value_of("dialog.open", {{"directory", true}}), "/home/ann/a.pdf");
  EXPECT_EQ(picking.folders, 1);
  EXPECT_EQ(value_of("dialog.save"), "/home/ann/a.pdf");
  EXPECT_EQ(picking.saves, 1);

  picking.dialog_answer = std::optional<std::string>();  // cancelled
  EXPECT_EQ(value_of("dialog.open"), nullptr);
  EXPECT_EQ(value_of("dialog.save"), nullptr);
}

// Here no answer is set at all, unlike the set but empty answer used for cancel. The page then
// gets the rejection channel closed.
TEST_F(DialogTest, a_dialog_that_never_answers_rejects_with_channel_closed) {
  picking.dialog_answer = std::nullopt;
  EXPECT_EQ(error_of("dialog.open"), "channel closed");
  EXPECT_EQ(error_of("dialog.save"), "channel closed");
}

// filters must be an array of objects, each with a name and an array of string extensions. A bare
// string, an array of strings, an object without extensions, or a numeric extension is refused
// before any dialog opens.
TEST_F(DialogTest, ill_shaped_filters_are_refused_before_any_dialog) {
  for (Json filters : {Json("pdf"), Json::array({"pdf"}), Json::array({{{"name", "x"}}}),
                       Json::array({{{"name", "x"}, {"extensions", {1}}}})})
    EXPECT_THAT(error_of("dialog.open", {{"filters", filters}}), StartsWith("invalid args for dialog.open"));
  EXPECT_TRUE(picking.dialogs.empty());
}

// exit answers null before calling the host, and a missing code means 0. A string code or one past
// the int range (2^40) is refused and nothing exits. restart likewise answers null and calls the
// host's restart once.
TEST_F(BuiltinsTest, process_control_answers_before_it_acts) {
  EXPECT_EQ(value_of("process.exit", {{"code", 3}}), nullptr);
  EXPECT_EQ(value_of("process.exit"), nullptr);
  EXPECT_EQ(exits_, (std::vector<int>{3, 0}));
  EXPECT_THAT(error_of("process.exit", {{"code", "3"}}), StartsWith("invalid args"));
  EXPECT_THAT(error_of("process.exit", {{"code", 1LL << 40}}), StartsWith("invalid args"));
  EXPECT_EQ(exits_.size(), 2u);
  EXPECT_EQ(value_of("process.restart"), nullptr);
  EXPECT_EQ(restarts_, 1);
}

}  // namespace
}  // namespace qb::shell::core::testing
