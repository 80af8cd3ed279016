// Strict readers of the service's JSON answers. Every answer passes one shape check first: it
// walks the text as events, so a repeated key (which nlohmann's parser would keep the last of
// without a word) or nesting past kMaxJsonDepth is refused before any value is built.
#include <nlohmann/json.hpp>

#include "net/json_guard.hpp"
#include "service/readers.hpp"
#include "service/service.hpp"

namespace qb::service {
namespace {

using OrderedJson = nlohmann::ordered_json;

// The whole text as one JSON value, or nullopt when it does not parse, has text after the
// value, repeats a key in any object or nests too deep.
std::optional<OrderedJson> parse_strict(std::string_view text) {
  if (!net::check_json_shape(text, kMaxJsonDepth)) return std::nullopt;
  OrderedJson value = OrderedJson::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The fields of a record by name (an object) or by position (an array); nullopt when the
// value is neither, or an array has more elements than the record has fields.
std::optional<std::vector<const OrderedJson*>> fields_of(const OrderedJson& value,
                                                         std::initializer_list<const char*> names) {
  std::vector<const OrderedJson*> out(names.size(), nullptr);
  if (value.is_object()) {
    std::size_t i = 0;
    for (const char* name : names) {
      if (auto it = value.find(name); it != value.end()) out[i] = &*it;
      ++i;
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() > names.size()) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    return out;
  }
  return std::nullopt;
}

// An optional text field: absent or null is nothing; false when it is of another type.
bool read_optional_text(const OrderedJson* field, std::optional<std::string>& out) {
  if (field == nullptr || field->is_null()) return true;
  if (!field->is_string()) return false;
  out = field->get<std::string>();
  return true;
}

bool read_errors(const OrderedJson* field, ValidationBody& body) {
  if (field == nullptr || field->is_null()) return true;
  if (!field->is_object()) return false;
  std::vector<std::pair<std::string, std::vector<std::string>>> errors;
  for (const auto& [name, list] : field->items()) {
    if (!list.is_array()) return false;
    std::vector<std::string> texts;
    for (const auto& text : list) {
      if (!text.is_string()) return false;
      texts.push_back(text.get<std::string>());
    }
    errors.emplace_back(name, std::move(texts));
  }
  body.errors = std::move(errors);
  return true;
}

// A record of one optional text field.
std::optional<std::optional<std::string>> read_single_text(std::string_view text, const char* name) {
  auto value = parse_strict(text);
  if (!value) return std::nullopt;
  auto fields = fields_of(*value, {name});
  std::optional<std::string> out;
  if (!fields || !read_optional_text((*fields)[0], out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<LoginBody> read_login_body(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) return std::nullopt;
  auto fields = fields_of(*value, {"isSubscribed"});
  if (!fields) return std::nullopt;
  LoginBody body;
  if (const auto* f = (*fields)[0]) {
    if (!f->is_boolean()) return std::nullopt;
    body.is_subscribed = f->get<bool>();
  }
  return body;
}

std::optional<ValidationBody> read_validation_body(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) return std::nullopt;
  auto fields = fields_of(*value, {"message", "errors"});
  ValidationBody body;
  if (!fields || !read_optional_text((*fields)[0], body.message) || !read_errors((*fields)[1], body))
    return std::nullopt;
  return body;
}

std::optional<UploadBody> read_upload_body(std::string_view text) {
  auto uuid = read_single_text(text, "uuid");
  if (!uuid) return std::nullopt;
  return UploadBody{std::move(*uuid)};
}

std::optional<HandoffBody> read_handoff_body(std::string_view text) {
  auto token = read_single_text(text, "accessToken");
  if (!token) return std::nullopt;
  return HandoffBody{std::move(*token)};
}

std::optional<RecentDocumentsBody> read_recent_documents_body(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) return std::nullopt;
  auto fields = fields_of(*value, {"documents"});
  if (!fields) return std::nullopt;
  RecentDocumentsBody body;
  if (const auto* list = (*fields)[0]) {
    if (!list->is_array()) return std::nullopt;
    body.documents.assign(list->begin(), list->end());
  }
  return body;
}

std::optional<std::string> validation_message(const net::Response& answer) {
  if (answer.body_error) return std::nullopt;
  auto body = read_validation_body(answer.body);
  if (!body) return std::nullopt;
  if (body->errors && !body->errors->empty()) {
    const auto& texts = body->errors->front().second;
    if (!texts.empty()) return texts.front();
  }
  return body->message;
}

}  // namespace qb::service
