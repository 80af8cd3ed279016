// The sign-in commands against the stand-in service, with a recording window.
#include "service/fixture.hpp"

namespace qb::service_test {
namespace {

using Json = qb::shell::Json;

Json refusal(const std::string& message) { return {{"ok", false}, {"message", message}, {"isSubscribed", false}}; }

class SignIn : public SessionTest {
 public:
  std::vector<std::string> navigations() { return shell->window->navigations_copy(); }
};

TEST_F(SignIn, login_signs_in_saves_the_jar_copies_the_cookies_and_opens_home) {
  auto result = run(session::login(app, "u@example.com", "secret"));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (Json{{"ok", true}, {"message", nullptr}, {"isSubscribed", false}}));
  // Pages receive the fields in this order, written compactly.
  EXPECT_EQ(result->dump(), R"({"ok":true,"message":null,"isSubscribed":false})");
  EXPECT_TRUE(is_signed_in(*app.state));

  auto session_id = jar_cookie(standin::kSessionCookie);
  ASSERT_TRUE(session_id);
  EXPECT_TRUE(service().session_signed_in(*session_id));
  std::string saved = read_file(jar_file);
  EXPECT_NE(saved.find(std::string(standin::kSessionCookie) + "=" + *session_id), std::string::npos) << saved;
  EXPECT_EQ(file_mode(jar_file), 0600u);

  auto texts = shell->window->cookie_texts;
  auto copied = std::find_if(texts.begin(), texts.end(), [&](const std::string& t) {
    return t.starts_with(std::string(standin::kSessionCookie) + "=" + *session_id + "; Path=/; HttpOnly; Max-Age=");
  });
  EXPECT_NE(copied, texts.end()) << ::testing::PrintToString(texts);
  EXPECT_EQ(shell->window->cookie_url, config::BASE_URL() + "/");
  EXPECT_EQ(navigations(), std::vector<std::string>{"app://localhost/welcome.html"});
}

TEST_F(SignIn, verify_magic_code_with_a_pdf_waiting_uploads_it_and_opens_the_editor_before_answering) {
  write_file(dir / "waiting.pdf", "%PDF-1.4 waiting");
  set_pending_pdf(*app.state, (dir / "waiting.pdf").string());
  auto result = run(session::verify_magic_code(app, "u@example.com", "123456"));
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["ok"], true);

  auto upload = only_request("POST", "/en/document/upload");
  EXPECT_EQ(upload.cookie(standin::kSessionCookie), jar_cookie(standin::kSessionCookie));  // signed in by now
  auto nav = navigations();
  ASSERT_EQ(nav.size(), 1u);
  const std::string prefix = service().editor_url() + "/en/";
  ASSERT_TRUE(nav[0].starts_with(prefix)) << nav[0];
  std::string uuid = nav[0].substr(prefix.size());
  EXPECT_EQ(lookup_local_path(*app.state, uuid), std::optional<std::filesystem::path>(dir / "waiting.pdf"));
  EXPECT_EQ(take_pending_pdf(*app.state), std::nullopt);
}

TEST_F(SignIn, is_subscribed_comes_from_the_answer_and_an_unreadable_answer_still_signs_in) {
  struct Case {
    const char* body;
    bool subscribed;
  };
  const Case cases[] = {{R"({"isSubscribed":true})", true}, {R"({"isSubscribed":null})", false}, {"", false},
                        {"<html>", false}};
  for (const auto& c : cases) {
    fresh();
    Canned answer = Canned::json(200, c.body);
    answer.set_cookies = {"quillbox_session=x; Path=/; Max-Age=600"};
    service().respond("POST", "/login", answer);
    auto result = run(session::login(app, "u@example.com", "pw"));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Json{{"ok", true}, {"message", nullptr}, {"isSubscribed", c.subscribed}})) << c.body;
    EXPECT_TRUE(is_signed_in(*app.state)) << c.body;
    EXPECT_NE(read_file(jar_file).find("quillbox_session=x"), std::string::npos) << c.body;
  }
}

TEST_F(SignIn, send_magic_code_answers_null_and_writes_no_file) {
  auto result = run(session::send_magic_code(app, "u@example.com"));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_null());
  EXPECT_FALSE(std::filesystem::exists(jar_file));
  EXPECT_FALSE(is_signed_in(*app.state));
  EXPECT_TRUE(navigations().empty());
}

// Each refusal, for the three commands: the texts, and that nothing changed.
TEST_F(SignIn, refusals_give_their_texts_and_change_nothing) {
  struct Case {
    const char* name;
    Canned answer;
    const char* login;
    const char* send;
    const char* verify;
  };
  const char* cookie_only_in_memory = "refused=1; Path=/; Max-Age=600";
  Canned unprocessable_with_errors =
      Canned::json(422, R"({"message":"The given data was invalid.","errors":{"email":["Use your work address.","x"]}})");
  const Case cases[] = {
      {"419", Canned::json(419, R"({"message":"CSRF token mismatch."})"), "Session expired. Please try again.",
       "Session expired. Please try again.", "Session expired. Please try again."},
      {"422 with errors", unprocessable_with_errors, "Use your work address.", "Use your work address.",
       "Use your work address."},
      {"422 with message", Canned::json(422, R"({"message":"Nope."})"), "Nope.", "Nope.", "Nope."},
      {"422 unreadable", Canned::json(422, ""), "Invalid credentials.", "Enter a valid email address.",
       "That code is invalid or has expired."},
      {"429", Canned::json(429, "{}"), "Too many attempts. Please wait a moment and try again.",
       "Too many attempts. Please wait a moment and try again.",
       "Too many attempts. Please wait a moment and try again."},
      {"201", Canned::json(201, R"({"isSubscribed":true})"), "Sign-in failed (HTTP 201).",
       "Could not send the code (HTTP 201).", "Sign-in failed (HTTP 201)."},
      {"204", Canned::empty(204), "Sign-in failed (HTTP 204).", "Could not send the code (HTTP 204).",
       "Sign-in failed (HTTP 204)."},
      {"500", Canned::html(500, "<h1>oops</h1>"), "Sign-in failed (HTTP 500).", "Could not send the code (HTTP 500).",
       "Sign-in failed (HTTP 500)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    prime();
    set_pending_pdf(*app.state, "/waiting.pdf");
    Canned answer = c.answer;
    answer.set_cookies = {cookie_only_in_memory};
    for (const char* path : {"/login", "/login/send-code", "/login/verify-code"}) service().respond("POST", path, answer);

    EXPECT_EQ(run(session::login(app, "u@example.com", "pw")).value_or(Json()), refusal(c.login));
    EXPECT_EQ(error_of(run(session::send_magic_code(app, "u@example.com"))), c.send);
    EXPECT_EQ(run(session::verify_magic_code(app, "u@example.com", "1")).value_or(Json()), refusal(c.verify));

    EXPECT_FALSE(is_signed_in(*app.state));
    EXPECT_FALSE(std::filesystem::exists(jar_file));
    EXPECT_TRUE(navigations().empty());
    EXPECT_TRUE(shell->window->cookie_texts.empty());
    EXPECT_EQ(take_pending_pdf(*app.state), std::optional<std::string>("/waiting.pdf"));
    EXPECT_EQ(jar_cookie("refused"), std::optional<std::string>("1"));  // kept in memory only
  }
}

TEST_F(SignIn, a_failed_exchange_is_a_network_error) {
  prime();
  Canned drop;
  drop.drop = true;
  service().respond("POST", "/login", drop);
  service().respond("POST", "/login/send-code", drop);
  auto login = run(session::login(app, "u@example.com", "pw"));
  ASSERT_TRUE(login);
  std::string message = (*login)["message"];
  EXPECT_TRUE(message.starts_with("Network error: error sending request for url (")) << message;
  EXPECT_TRUE(error_of(run(session::send_magic_code(app, "u@example.com"))).starts_with("Network error: "));
}

TEST_F(SignIn, a_sign_in_without_a_window_still_signs_in) {
  shell->has_window = false;
  auto result = run(session::login(app, "u@example.com", "pw"));
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["ok"], true);
  EXPECT_TRUE(is_signed_in(*app.state));
  EXPECT_TRUE(shell->window->cookie_texts.empty());
  EXPECT_TRUE(navigations().empty());
}

}  // namespace
}  // namespace qb::service_test
