#pragma once
// One cookie as received (its Set-Cookie attributes kept as sent) and as stored (the
// store's own domain, path and expiry bookkeeping, RFC 6265 §5.3).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qb::net {

using SysSeconds = std::chrono::sys_seconds;

enum class SameSite { Strict, Lax, None };

// The cookie as its Set-Cookie header gave it.
struct RawCookie {
  std::string name;
  std::string value;
  bool secure = false;
  bool http_only = false;
  bool partitioned = false;
  std::optional<SameSite> same_site;
  std::optional<std::string> path;      // the Path attribute's value
  std::optional<std::string> domain;    // the Domain attribute's value, as sent
  std::optional<std::int64_t> max_age;  // whole seconds
  std::optional<SysSeconds> expires;    // the Expires attribute, in UTC

  // Parses a Set-Cookie value (RFC 6265 §5.2). Fails for a value without "=" in its
  // name-value pair or with an empty name.
  static std::expected<RawCookie, std::string> parse(std::string_view set_cookie);
  // The Set-Cookie form used by cookies.json ("raw_cookie").
  std::string to_set_cookie() const;
};

enum class DomainKind { HostOnly, Suffix, NotPresent, Empty };

struct StoredCookie {
  RawCookie raw;
  std::string path;            // the store's path
  bool path_from_attr = false; // true when it came from a Path attribute
  DomainKind domain_kind = DomainKind::HostOnly;
  std::string domain;          // the host (HostOnly) or the domain (Suffix), lower case
  std::optional<SysSeconds> expires;  // absent: ends with the session
  std::uint64_t creation = 0;         // creation order, for §5.4 ordering

  bool persistent() const { return expires.has_value(); }
  bool expired(SysSeconds now) const { return expires && *expires <= now; }
};

}  // namespace qb::net
