#pragma once
// How a redirect answer changes the next request, as browsers do it.
#include <optional>
#include <string>
#include <vector>

#include "http.hpp"

namespace qb::net {

bool is_redirect_status(long status);

// The Location resolved against the address that answered, normalised; nothing when it
// does not resolve to an address.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location);

struct NextRequest {
  std::string method;
  bool keep_body = true;
};

// 301/302 turn a POST into a GET, 303 turns everything but HEAD into a GET; 307/308 keep
// the method and the body.
NextRequest method_after_redirect(long status, const std::string& method);

// The headers carried to the next hop: without the body's own headers when the body is
// dropped, and without credentials when the next hop is another origin.
std::vector<Header> headers_after_redirect(std::vector<Header> headers, bool keep_body, bool same_origin);

}  // namespace qb::net
