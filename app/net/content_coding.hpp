#pragma once
// The codings an answer may come in. The client asks for none (no Accept-Encoding, no TE),
// so an answer is taken only as it is: a body compressed on the way (a proxy or CDN may do it
// unasked) is refused rather than handed on as if it were the document.
#include <optional>
#include <string>
#include <vector>

#include "http.hpp"

namespace qb::net {

// Why the body cannot be taken, as in "the body is encoded as \"gzip\", which was not asked
// for"; nothing when every Content-Encoding is identity and every Transfer-Encoding is
// chunked or identity.
std::optional<std::string> unasked_coding(const std::vector<Header>& headers);

}  // namespace qb::net
