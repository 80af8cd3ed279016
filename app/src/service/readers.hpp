#pragma once
// Strict readers of the service's answers.
// Every field optional, unknown keys ignored; a key given twice anywhere, a value of the wrong
// type, nesting deeper than kMaxJsonDepth, or text after the JSON value makes the answer
// unreadable (nullopt). An array is read positionally, one element per field in the order below.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http.hpp"

namespace qb::service {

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
struct RecentDocumentsBody {
  std::vector<nlohmann::ordered_json> documents;  // each element as it came
};

std::optional<LoginBody> read_login_body(std::string_view body);
std::optional<ValidationBody> read_validation_body(std::string_view body);
std::optional<UploadBody> read_upload_body(std::string_view body);
std::optional<HandoffBody> read_handoff_body(std::string_view body);
// `documents` must be an array when present (null is not).
std::optional<RecentDocumentsBody> read_recent_documents_body(std::string_view body);

// The text shown for a 422 answer: the first text of the first entry of `errors`, else
// `message`, else nothing.
std::optional<std::string> validation_message(const net::Response& answer);

}  // namespace qb::service
