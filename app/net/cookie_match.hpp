#pragma once
// The matching rules of RFC 6265 §5.1.3 and §5.1.4, and the public-suffix check.
#include <string>
#include <string_view>

namespace qb::net {

bool is_ip_address(std::string_view host);
bool domain_match(std::string_view string, std::string_view domain_string);
std::string default_path(std::string_view uri_path);
bool path_match(std::string_view request_path, std::string_view cookie_path);
// From the public suffix list (libpsl's built-in copy), with its implicit "*" rule.
bool is_public_suffix(const std::string& domain);

}  // namespace qb::net
