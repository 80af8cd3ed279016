#pragma once
// The pieces of the session module that its files share and that its tests reach directly.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app.hpp"
#include "net/http.hpp"
#include "net/url.hpp"
#include "runtime/task.hpp"
#include "state.hpp"

namespace qb::auth {

inline constexpr const char* kXsrfCookie = "XSRF-TOKEN";
inline constexpr const char* kRequestedWith = "XMLHttpRequest";
inline constexpr const char* kJson = "application/json";

// "Network error: {}" with the client's description of a failed exchange.
std::string network_error(const std::string& description);
// The text of a body that could not be read as the expected JSON.
inline constexpr const char* kDecodeError = "error decoding response body";

// The cookie value's percent-escapes decoded byte by byte ("+" stays "+", a "%" without two
// hexadecimal digits after it stays), then made valid UTF-8.
std::string decode_xsrf_value(std::string_view value);

// xsrf_token; when missing, prime_session once and look again.
rt::Task<std::optional<std::string>> xsrf_token_primed(AuthSession& session);

// --- Strict readers of the service's answers ---
// Every field optional, unknown keys ignored; a key given twice anywhere, a value of the wrong
// type, or text after the JSON value makes the answer unreadable (nullopt). An array is read
// positionally, one element per field in the order below.

struct LoginBody {
  bool is_subscribed = false;
};
struct ValidationBody {
  std::optional<std::string> message;
  // In the answer's own order.
  std::optional<std::vector<std::pair<std::string, std::vector<std::string>>>> errors;
};
struct UploadBody {
  std::optional<std::string> uuid;
};
struct HandoffBody {
  std::optional<std::string> access_token;
};

std::optional<LoginBody> read_login_body(std::string_view body);
std::optional<ValidationBody> read_validation_body(std::string_view body);
std::optional<UploadBody> read_upload_body(std::string_view body);
std::optional<HandoffBody> read_handoff_body(std::string_view body);

// The text shown for a 422 answer: the first text of the first entry of `errors`, else
// `message`, else nothing.
std::optional<std::string> validation_message(const net::Response& answer);

// --- Sign-in ---
// Marks the user signed in, copies the cookies into the window "main" and routes it.
rt::Task<void> after_sign_in(App app);

// --- Hand-off ---
// The address with the pair accessToken={token, form-encoded} added to its query.
net::Url with_access_token(net::Url address, std::string_view token);
std::string form_urlencode(std::string_view text);

}  // namespace qb::auth
