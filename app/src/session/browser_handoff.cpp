// Opening a site page in the default browser, signed in through a one-time token when the
// user is signed in and the service grants one.
#include "base/log.hpp"
#include "service/service.hpp"
#include "session/session.hpp"

namespace qb::session {

// Encodes text as HTML form data: ASCII letters, digits and * - . _ pass through, and a space
// becomes "+". Every other byte, including each byte of a multi-byte UTF-8 character, becomes %XY
// in upper-case hex. For example, "a b/é" gives "a+b%2F%C3%A9".
std::string form_urlencode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                 c == '-' || c == '.' || c == '_';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high nibble comes first, then the low one; c is an unsigned char, so c >> 4 stays
      // within 0..15.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

net::Url with_access_token(net::Url address, std::string_view token) {
  std::string pair = "accessToken=" + form_urlencode(token);
  // A missing or empty query gets the pair alone, so no stray leading "&" appears.
  if (!address.query || address.query->empty())
    address.query = std::move(pair);
  else
    *address.query += "&" + pair;
  return address;
}

rt::Task<void> hand_off_to_browser(App app, net::Url address) {
  auto logger = log::get(targets::lib);
  // target starts as the plain address, so a failed token request still opens the page, signed
  // out.
  net::Url target = address;
  if (is_signed_in(*app.state)) {
    auto token = co_await service::request_handoff_token(*app.state->session);
    if (token)
      target = with_access_token(address, *token);
    else
      logger->warn("[nav] no handoff token ({}); opening signed out", token.error());
  }
  // The warning names the address without the token, so the token never reaches the log.
  if (auto opened = app.shell->open_url(target.str()); !opened)
    logger->warn("[nav] could not open {} externally: {}", address.str(), opened.error());
}

}  // namespace qb::session
