// The start-up session check and the sign-out.
#include <future>
#include <thread>

#include "service/fixture.hpp"

namespace qb::service_test {
namespace {

class Session : public SessionTest {
 public:
  std::vector<std::string> navigations() { return shell->window->navigations_copy(); }
  std::size_t jar_size() {
    return session->cookie_jar->with([](net::CookieStore& s) { return s.size(); });
  }
};

TEST_F(Session, saved_cookies_the_service_accepts_sign_in_and_route_home) {
  // Gives the jar a session cookie that the service accepts.
  plant_signed_in_session();
  run(session::startup_session_check(app));
  EXPECT_TRUE(is_signed_in(*app.state));
  // Signing in copies the jar's single cookie, the session cookie, into the web view.
  ASSERT_EQ(shell->window->cookie_texts.size(), 1u);
  EXPECT_TRUE(shell->window->cookie_texts[0].starts_with(std::string(standin::kSessionCookie) + "="));
  EXPECT_EQ(navigations(), std::vector<std::string>{"app://localhost/welcome.html"});
  auto check = only_request("GET", "/en/account");
  // The start-up check is a plain GET and carries neither the XSRF header nor an Origin.
  EXPECT_EQ(check.header("X-XSRF-TOKEN"), std::nullopt);
  EXPECT_EQ(check.header("Origin"), std::nullopt);
}

TEST_F(Session, a_pdf_given_at_start_is_uploaded_and_opened_once_signed_in) {
  plant_signed_in_session();
  write_file(dir / "start.pdf", "%PDF start");
  set_pending_pdf(*app.state, (dir / "start.pdf").string());
  run(session::startup_session_check(app));
  // With a PDF waiting, the one navigation goes to the editor page of the uploaded document
  // instead of the welcome page.
  auto nav = navigations();
  ASSERT_EQ(nav.size(), 1u);
  EXPECT_TRUE(nav[0].starts_with(service().editor_url() + "/en/")) << nav[0];
  EXPECT_EQ(service().count("POST", "/en/document/upload"), 1u);
}

TEST_F(Session, anything_but_200_counts_as_signed_out_and_keeps_the_saved_cookies) {
  struct Case {
    const char* name;
    Canned answer;
  };
  Canned drop;
  drop.drop = true;
  Canned redirected_to_login = Canned::html(401, "login");
  redirected_to_login.redirects = 2;
  // Not only errors: a 204, a 401 reached after two redirects, and no answer at all each count as
  // signed out.
  const Case cases[] = {{"401", Canned::json(401, "{}")},
                        {"419", Canned::json(419, "{}")},
                        {"204", Canned::empty(204)},
                        {"redirects then 401", redirected_to_login},
                        {"no answer", drop}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    plant_signed_in_session();
    // The jar is saved first so the file can be compared after the check.
    session::save_cookie_jar(*session);
    std::string saved = read_file(jar_file);
    service().respond("GET", "/en/account", c.answer);
    run(session::startup_session_check(app));
    EXPECT_FALSE(is_signed_in(*app.state));
    EXPECT_EQ(navigations(), std::vector<std::string>{"app://localhost/login.html"});
    EXPECT_TRUE(shell->window->cookie_texts.empty());
    // A signed-out answer leaves the jar and its file as they were, and nothing is copied to the
    // web view.
    EXPECT_EQ(jar_size(), 1u);
    EXPECT_EQ(read_file(jar_file), saved);
  }
}

TEST_F(Session, the_status_after_redirects_decides) {
  // No cookies are planted here; a 200 reached after three redirects is enough to sign in.
  Canned ok = Canned::json(200, "{}");
  ok.redirects = 3;
  service().respond("GET", "/en/account", ok);
  run(session::startup_session_check(app));
  EXPECT_TRUE(is_signed_in(*app.state));
}

TEST_F(Session, without_a_window_the_outcome_is_only_recorded) {
  // Without a window there is nowhere to navigate, so the pending PDF is not taken and is still
  // there afterwards.
  shell->has_window = false;
  plant_signed_in_session();
  set_pending_pdf(*app.state, "/waiting.pdf");
  run(session::startup_session_check(app));
  EXPECT_TRUE(is_signed_in(*app.state));
  EXPECT_TRUE(navigations().empty());
  EXPECT_EQ(take_pending_pdf(*app.state), std::optional<std::string>("/waiting.pdf"));
}

TEST_F(Session, sign_out_tells_the_service_and_clears_everything) {
  ASSERT_TRUE(run(session::login(app, "u@example.com", "pw")));
  auto session_id = *jar_cookie(standin::kSessionCookie);
  set_pending_pdf(*app.state, "/waiting.pdf");
  register_local_path(*app.state, "u1", "/a.pdf", {});
  // Clearing the list drops the navigation made by the sign-in, so only sign-out's navigation is
  // checked.
  shell->window->navigations.clear();

  auto result = run(session::sign_out(app));
  ASSERT_TRUE(result);
  // sign_out resolves to JSON null when it succeeds.
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(service().count("POST", "/logout"), 1u);
  // The logout ended the session on the service side, not only in the local jar.
  EXPECT_FALSE(service().session_signed_in(session_id));
  EXPECT_EQ(jar_size(), 0u);
  // The file is rewritten as an empty array, not deleted.
  EXPECT_EQ(read_file(jar_file), "[]\n");
  EXPECT_FALSE(is_signed_in(*app.state));
  EXPECT_EQ(take_pending_pdf(*app.state), std::nullopt);
  EXPECT_EQ(lookup_local_path(*app.state, "u1"), std::nullopt);
  EXPECT_EQ(navigations(), std::vector<std::string>{"app://localhost/login.html"});
}

TEST_F(Session, sign_out_with_the_service_down_still_clears_everything) {
  plant_signed_in_session();
  set_signed_in(*app.state, true);
  set_pending_pdf(*app.state, "/waiting.pdf");
  // With the service stopped the logout request fails, yet the local clearing must still happen.
  service().stop();
  auto result = run(session::sign_out(app));
  // Restarting right after the call, before any ASSERT that could end the test, keeps the service
  // up for later tests even when this one fails.
  ASSERT_TRUE(service().start().has_value());  // back on the same ports for the next tests
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(jar_size(), 0u);
  EXPECT_EQ(read_file(jar_file), "[]\n");
  EXPECT_FALSE(is_signed_in(*app.state));
  EXPECT_EQ(take_pending_pdf(*app.state), std::nullopt);
  EXPECT_EQ(navigations(), std::vector<std::string>{"app://localhost/login.html"});
  // The failed logout never reached the service, so no request was recorded.
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(Session, sign_out_without_a_data_folder_writes_no_file) {
  // Without jar_path, sign_out still empties the jar in memory but has no file to write.
  session->jar_path.with([](auto& p) { p.reset(); });
  plant_signed_in_session();
  run(session::sign_out(app));
  EXPECT_EQ(jar_size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(jar_file));
}

}  // namespace
}  // namespace qb::service_test

namespace qb::service_test {
namespace {

// The check's answer ("signed out") is held back until a sign-in has finished: it must not
// undo the newer sign-in, nor send the window back to the sign-in page.
TEST_F(Session, a_check_that_ends_after_a_sign_in_changes_nothing) {
  // A shared future lets the handler, held by the service, wait on a promise that is set on the
  // test thread.
  std::promise<void> signed_in;
  auto released = signed_in.get_future().share();
  // The handler holds each GET /en/account until the sign-in below is done, then answers 401.
  service().on(standin::Origin::Site, "GET", "/en/account", [released](const standin::Recorded&) {
    released.wait();
    return Canned::json(401, "{}");
  });
  // The check runs on its own thread because its answer is held back.
  std::thread check([&] { run(session::startup_session_check(app)); });
  // Waits until the check's request has arrived, so the sign-in starts while the check is still
  // open.
  ASSERT_TRUE(service().wait_for_requests(1, 10000));  // the check is waiting for its answer
  ASSERT_TRUE(run(session::login(app, "u@example.com", "secret")));
  // Only now does the held 401 reach the check.
  signed_in.set_value();
  check.join();
  EXPECT_TRUE(is_signed_in(*app.state));
  // The only navigation is the welcome page from the sign-in; the late 401 adds no sign-in page.
  EXPECT_EQ(navigations(), std::vector<std::string>{"app://localhost/welcome.html"});
}

}  // namespace
}  // namespace qb::service_test
