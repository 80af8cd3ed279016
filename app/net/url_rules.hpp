#pragma once
// The parts of browser URL parsing that libcurl's URL API does not do, applied around it:
// the input clean-up before parsing and the host rules after it.
#include <optional>
#include <string>
#include <string_view>

namespace qb::net::detail {

// http, https, ws, wss, ftp: the schemes with an authority whose host is a domain or an
// address (file is left to libcurl).
bool is_special_scheme(std::string_view lower_scheme);

// Leading and trailing C0 controls and spaces removed, every tab, LF and CR removed; for a
// special scheme "\" before the query read as "/" and any run of slashes after the scheme
// read as "//"; C0 controls and DEL percent-encoded so that libcurl accepts them where a
// browser does (a host holding one is refused afterwards). Nullopt when there is no scheme.
std::optional<std::string> prepare_input(std::string_view text);

// An address of a scheme other than the special ones and file whose scheme is not followed
// by "//" ("about:blank", "data:text/plain,x", "mailto:a@b"): it has no host, and its path is
// the rest up to "?" or "#". libcurl's URL API does not take such addresses.
struct OpaqueParts {
  std::string scheme;  // lower case
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};
std::optional<OpaqueParts> split_opaque(std::string_view prepared);

// The host of a special-scheme address as a browser serialises it, from the percent-decoded
// host libcurl returns: IDNA to ASCII, lower case, forbidden code points refused, IPv4 forms
// ("0x7f.1", "2130706433") written as four decimal numbers. Nullopt when it is not a host.
std::optional<std::string> normalise_host(std::string_view decoded_host);

}  // namespace qb::net::detail
