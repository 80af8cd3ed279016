#include "content_coding.hpp"

#include "header_text.hpp"

namespace qb::net {
namespace {

// The first element of a comma-separated list that is not one of `taken`.
std::optional<std::string_view> first_other(std::string_view list, std::initializer_list<std::string_view> taken) {
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view element = trim_ows(list.substr(0, comma));
    // Transfer codings may carry parameters; the coding is what comes before them.
    element = trim_ows(element.substr(0, element.find(';')));
    bool known = element.empty();
    for (auto t : taken) known = known || iequals(element, t);
    if (!known) return element;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

std::string refusal(std::string_view coding) {
  // The name is the service's text: shown only when it is a short token.
  std::string what = is_token(coding) && coding.size() <= 40 ? "as \"" + std::string(coding) + "\"" : "in a coding";
  return "the body is encoded " + what + ", which was not asked for";
}

}  // namespace

std::optional<std::string> unasked_coding(const std::vector<Header>& headers) {
  for (const auto& h : headers) {
    std::optional<std::string_view> other;
    if (iequals(h.name, "Content-Encoding")) other = first_other(h.value, {"identity"});
    else if (iequals(h.name, "Transfer-Encoding")) other = first_other(h.value, {"chunked", "identity"});
    if (other) return refusal(*other);
  }
  return std::nullopt;
}

}  // namespace qb::net
