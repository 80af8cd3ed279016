#pragma once
// Every request to the service. It takes the session (client and cookie jar) and answers
// plain values; it knows nothing of windows, pages or routing.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http.hpp"
#include "runtime/task.hpp"
#include "state.hpp"

namespace qb::service {

inline constexpr const char* kXsrfCookie = "XSRF-TOKEN";
inline constexpr const char* kRequestedWith = "XMLHttpRequest";
inline constexpr const char* kJson = "application/json";
// The text of a body that could not be read as the expected JSON.
inline constexpr const char* kDecodeError = "error decoding response body";
// The longest JSON answer read; a longer one is a body error.
inline constexpr std::size_t kMaxJsonBody = 16 * 1024 * 1024;
// The deepest nesting of a JSON answer read; a deeper one is unreadable. Nesting, not length,
// is what makes building a value costly: 16 MiB of "[" would take over a gigabyte.
inline constexpr std::size_t kMaxJsonDepth = 64;
// The longest document downloaded. A document is held whole in memory: no real PDF comes near
// this bound, and without one an answer that never ends takes all the memory there is.
inline constexpr std::size_t kMaxDocumentBody = std::size_t{2} << 30;

// "Network error: {}" with the client's description of a failed exchange.
std::string network_error(const std::string& description);
bool is_success(long status);

// --- Conventions ---
// The cookie value's percent-escapes decoded byte by byte ("+" stays "+", a "%" without two
// hexadecimal digits after it stays), then made valid UTF-8.
std::string decode_xsrf_value(std::string_view value);
std::optional<std::string> xsrf_token(AuthSession& session);
rt::Task<void> prime_session(AuthSession& session);
// xsrf_token; when missing, prime_session once and look again.
rt::Task<std::optional<std::string>> xsrf_token_primed(AuthSession& session);
net::Request& add_xsrf_header(net::Request& request, const std::string& token);
net::Request& add_requested_with_header(net::Request& request);
// Origin and Referer of the site's home page.
net::Request& add_site_headers(net::Request& request);

// --- Documents ---
// The new document's uuid.
rt::Task<std::expected<std::string, std::string>> upload_pdf(std::shared_ptr<AuthSession> session, std::string path);
// A local PDF uploaded: the new document's uuid, and which file the path named when its bytes
// were read (what a write-back must later write over).
struct UploadedPdf {
  std::string uuid;
  files::NamedFile file;
};
rt::Task<std::expected<UploadedPdf, std::string>> upload_local_pdf(std::shared_ptr<AuthSession> session,
                                                                   std::string path);
// The document's current bytes.
rt::Task<std::expected<std::string, std::string>> download_document(std::shared_ptr<AuthSession> session, std::string uuid);

// --- Library ---
// The account's recent documents, at most `limit`, each as the service sent it.
rt::Task<std::expected<std::vector<nlohmann::ordered_json>, std::string>> recent_documents(AuthSession& session,
                                                                                          int limit);

// --- Sign-in ---
struct SignInAnswer {
  bool is_subscribed = false;
};
// Each answers the service's acceptance, or the text for the user.
rt::Task<std::expected<SignInAnswer, std::string>> request_login(AuthSession& session, std::string email,
                                                                 std::string password);
rt::Task<std::expected<void, std::string>> request_magic_code(AuthSession& session, std::string email);
rt::Task<std::expected<SignInAnswer, std::string>> request_verify_code(AuthSession& session, std::string email,
                                                                       std::string code);

// --- Account ---
// True when the service accepts the saved session.
rt::Task<bool> check_account(AuthSession& session);
// Tells the service; its answer, or none, changes nothing.
rt::Task<void> request_sign_out(AuthSession& session);
// The one-time browser sign-in token, or the reason there is none.
rt::Task<std::expected<std::string, std::string>> request_handoff_token(AuthSession& session);

}  // namespace qb::service
