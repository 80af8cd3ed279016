// Opening a site page in the default browser, signed in through a one-time token when the
// user is signed in and the service grants one.
#include <fmt/format.h>

#include "auth.hpp"
#include "auth/internal.hpp"
#include "config.hpp"
#include "logging.hpp"

namespace qb::auth {
namespace {

// The one-time token, or the reason there is none.
rt::Task<std::expected<std::string, std::string>> request_handoff_token(AuthSession& session) {
  // A missing XSRF cookie gives an empty token; the request is still sent and the answer's status
  // decides.
  std::string token = xsrf_token(session).value_or("");
  net::Request request;
  request.method = "POST";
  request.url = config::BASE_URL() + "/desktop-app/handoff";
  request.header("Accept", kJson);
  add_requested_with_header(request);
  add_xsrf_header(request, token);
  request.header("Origin", config::BASE_URL());
  request.header("Referer", config::site_home_url());

  auto answer = co_await session.client->send(std::move(request));
  if (!answer) co_return std::unexpected(network_error(answer.error()));
  // Any status outside 200–299, redirects included, is a refusal reported with its code, e.g.
  // "Handoff refused: HTTP 419".
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(fmt::format("Handoff refused: HTTP {}", answer->status));
  // A body that failed to arrive is reported before any attempt to read it.
  if (answer->body_error) co_return std::unexpected(*answer->body_error);
  auto body = read_handoff_body(answer->body);
  // An unreadable body and a readable one without accessToken fail with different texts.
  if (!body) co_return std::unexpected(std::string(kDecodeError));
  if (!body->access_token) co_return std::unexpected(std::string("Handoff response had no token."));
  co_return std::move(*body->access_token);
}

}  // namespace

// Form encoding: letters, digits and *-._ stay, space becomes +, every other byte (UTF-8 ones
// included) becomes %XX in upper-case hex, e.g. "a b/é" gives "a+b%2F%C3%A9".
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
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

net::Url with_access_token(net::Url address, std::string_view token) {
  std::string pair = "accessToken=" + form_urlencode(token);
  // An absent or empty query takes the pair alone; otherwise it follows "&", so "q=1" becomes
  // "q=1&accessToken=…".
  if (!address.query || address.query->empty())
    address.query = std::move(pair);
  else
    *address.query += "&" + pair;
  return address;
}

rt::Task<void> hand_off_to_browser(App app, net::Url address) {
  auto logger = log::get(targets::lib);
  net::Url target = address;
  // Signed out, the address opens unchanged and no token is requested.
  if (is_signed_in(*app.state)) {
    auto token = co_await request_handoff_token(*app.state->session);
    // A failed token request falls back to opening the page signed out rather than failing.
    if (token)
      target = with_access_token(address, *token);
    else
      logger->warn("[nav] no handoff token ({}); opening signed out", token.error());
  }
  // The warning logs the address as given, not the one carrying the token.
  if (auto opened = app.shell->open_url(target.str()); !opened)
    logger->warn("[nav] could not open {} externally: {}", address.str(), opened.error());
}

}  // namespace qb::auth
