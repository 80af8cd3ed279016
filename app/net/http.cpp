#include "http.hpp"

#include "header_text.hpp"

namespace qb::net {

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

bool read_always(long) { return true; }
bool read_on_success(long status) { return status >= 200 && status <= 299; }
bool read_never(long) { return false; }

Request& Request::header(std::string name, std::string value) {
  if (build_error) return *this;
  // A name that is no token, or a value with a line break, could smuggle a second header
  // (or a second request) onto the wire.
  if (!is_header_name(name) || !is_valid_header_value(value)) {
    build_error = "builder error";
    return *this;
  }
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

}  // namespace qb::net
