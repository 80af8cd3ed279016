#pragma once
// The session as the user lives it: the saved cookies, the sign-in commands, the start-up
// check, the sign-out and the hand-off of site pages to the browser.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app.hpp"
#include "net/url.hpp"
#include "runtime/task.hpp"

namespace qb::session {

using Json = shell::Json;

// cookies.json.
void load_cookie_jar(AuthSession& session, const std::filesystem::path& path);
void save_cookie_jar(AuthSession& session);

// Page commands: a value for the page, or the rejection text.
rt::Task<std::expected<Json, std::string>> login(App app, std::string email, std::string password);
rt::Task<std::expected<Json, std::string>> send_magic_code(App app, std::string email);
rt::Task<std::expected<Json, std::string>> verify_magic_code(App app, std::string email, std::string code);
rt::Task<std::expected<Json, std::string>> sign_out(App app);

// Marks the user signed in, copies the cookies into the window "main" and routes it.
rt::Task<void> after_sign_in(App app);
// The saved session's check at start-up, once the window "main" exists.
rt::Task<void> startup_session_check(App app);

// The browser hand-off of a site page.
rt::Task<void> hand_off_to_browser(App app, net::Url address);
// The address with the pair accessToken={token, form-encoded} added to its query.
net::Url with_access_token(net::Url address, std::string_view token);
std::string form_urlencode(std::string_view text);

}  // namespace qb::session
