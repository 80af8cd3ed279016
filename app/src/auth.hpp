#pragma once
// The session with the service: request conventions, documents, sign-in, session check,
// sign-out and the hand-off to the browser.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "net/http.hpp"
#include "net/url.hpp"
#include "runtime/task.hpp"
#include "state.hpp"

namespace qb::auth {

using Json = shell::Json;

// Request conventions.
std::optional<std::string> xsrf_token(AuthSession& session);
rt::Task<void> prime_session(AuthSession& session);
net::Request& add_xsrf_header(net::Request& request, const std::string& token);
net::Request& add_requested_with_header(net::Request& request);

// Documents.
rt::Task<std::expected<std::string, std::string>> upload_pdf(std::shared_ptr<AuthSession> session, std::string path);
rt::Task<std::expected<std::string, std::string>> download_document(std::shared_ptr<AuthSession> session, std::string uuid);

// cookies.json.
void load_cookie_jar(AuthSession& session, const std::filesystem::path& path);
void save_cookie_jar(AuthSession& session);

// Page commands: a value for the page, or the rejection text.
rt::Task<std::expected<Json, std::string>> login(App app, std::string email, std::string password);
rt::Task<std::expected<Json, std::string>> send_magic_code(App app, std::string email);
rt::Task<std::expected<Json, std::string>> verify_magic_code(App app, std::string email, std::string code);
rt::Task<std::expected<Json, std::string>> sign_out(App app);

// Start-up and navigation.
rt::Task<void> startup_session_check(App app);
rt::Task<void> hand_off_to_browser(App app, net::Url address);

}  // namespace qb::auth
