#pragma once
// Absolute URL parsing (libcurl's URL API), normalised the way browsers serialise:
// lower-case scheme and host, default port dropped.
#include <optional>
#include <string>
#include <string_view>

namespace qb::net {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string host;      // as serialised (lower case; IPv6 in brackets); empty when none
  std::string port;      // empty when absent or the scheme's default
  std::string path;      // begins with "/" for http(s)
  std::optional<std::string> query;     // without "?"; absent when the address has none
  std::optional<std::string> fragment;  // without "#"

  // The normalised serialised form.
  std::string str() const;
  // host, plus ":" and the port when one is named: the comparison key of an address.
  std::optional<std::string> host_key() const;
};

std::optional<Url> parse_url(std::string_view text);

}  // namespace qb::net
