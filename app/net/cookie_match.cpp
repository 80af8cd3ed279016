#include "cookie_match.hpp"

#include <arpa/inet.h>
#include <libpsl.h>

namespace qb::net {

bool is_ip_address(std::string_view host) {
  if (host.starts_with('[')) return true;  // IPv6 literals keep their brackets in our URLs
  std::string h(host);
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, h.c_str(), &v4) == 1 || inet_pton(AF_INET6, h.c_str(), &v6) == 1;
}

// §5.1.3: "A string domain-matches a given domain string if at least one of the following
// conditions hold: The domain string and the string are identical. [Or] All of the
// following conditions hold: The domain string is a suffix of the string. The last
// character of the string that is not included in the domain string is a "." character.
// The string is a host name (i.e., not an IP address)."
bool domain_match(std::string_view string, std::string_view domain_string) {
  if (string == domain_string) return true;
  if (domain_string.empty() || !string.ends_with(domain_string)) return false;
  if (string[string.size() - domain_string.size() - 1] != '.') return false;
  return !is_ip_address(string);
}

// §5.1.4 default-path.
std::string default_path(std::string_view uri_path) {
  // 2. "If the uri-path is empty or if the first character of the uri-path is not a "/"
  // character, output "/" and skip the remaining steps."
  if (uri_path.empty() || uri_path.front() != '/') return "/";
  // 3. "If the uri-path contains no more than one "/" character, output "/"..."
  std::size_t last = uri_path.rfind('/');
  if (last == 0) return "/";
  // 4. "Output the characters of the uri-path from the first character up to, but not
  // including, the right-most "/"."
  return std::string(uri_path.substr(0, last));
}

// §5.1.4 path-match.
bool path_match(std::string_view request_path, std::string_view cookie_path) {
  // "The cookie-path and the request-path are identical."
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // "... and the last character of the cookie-path is "/"."
  if (!cookie_path.empty() && cookie_path.back() == '/') return true;
  // "... and the first character of the request-path that is not included in the
  // cookie-path is a "/" character."
  return request_path.size() > cookie_path.size() && request_path[cookie_path.size()] == '/';
}

bool is_public_suffix(const std::string& domain) {
  static const psl_ctx_t* psl = psl_builtin();
  if (!psl || domain.empty() || is_ip_address(domain)) return false;
  return psl_is_public_suffix2(psl, domain.c_str(), PSL_TYPE_ANY) != 0;
}

}  // namespace qb::net
