#pragma once
// The dates of cookies: the lenient cookie-date of RFC 6265 §5.1.1, the HTTP date written
// into Set-Cookie texts, and the UTC instant of cookies.json.
#include <optional>
#include <string>
#include <string_view>

#include "cookie.hpp"

namespace qb::net {

// The cookie-date algorithm of RFC 6265 §5.1.1; nothing when the text is no date.
std::optional<SysSeconds> parse_cookie_date(std::string_view text);

// "Wdy, DD Mon YYYY hh:mm:ss GMT".
std::string format_http_date(SysSeconds t);

// "YYYY-MM-DDThh:mm:ssZ", and its reader (exactly that form).
std::string format_utc_instant(SysSeconds t);
std::optional<SysSeconds> parse_utc_instant(std::string_view text);

// The range the store keeps expiry instants in, so every instant has a four-digit year.
SysSeconds earliest_instant();
SysSeconds latest_instant();

}  // namespace qb::net
