// cookies.json: the persistent cookies of the store, one record per cookie.
#include <nlohmann/json.hpp>

#include "cookie_date.hpp"
#include "cookie_store.hpp"
#include "header_text.hpp"
#include "json_guard.hpp"

namespace qb::net {
namespace {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

// Object records are looked up by these names, and four-element array records are read by position
// in this same order.
constexpr const char* kFields[] = {"raw_cookie", "path", "domain", "expires"};

ordered_json domain_json(const StoredCookie& c) {
  switch (c.domain_kind) {
    // The domain is written lower case, as stored, inside a one-key object naming the kind.
    case DomainKind::HostOnly: return ordered_json{{"HostOnly", c.domain}};
    case DomainKind::Suffix: return ordered_json{{"Suffix", c.domain}};
    case DomainKind::NotPresent: return "NotPresent";
    case DomainKind::Empty: return "Empty";
  }
  // Reached only for a value outside the four enumerators.
  return "NotPresent";
}

// Produces an object with keys in this insertion order. For example, "path" becomes [c.path,
// c.path_from_attr], such as ["/", true], and "expires" becomes {"AtUtc": "YYYY-MM-DDThh:mm:ssZ"}
// or "SessionEnd".
ordered_json record_json(const StoredCookie& c) {
  ordered_json r = ordered_json::object();
  r["raw_cookie"] = c.raw.to_set_cookie();
  r["path"] = ordered_json::array({c.path, c.path_from_attr});
  r["domain"] = domain_json(c);
  r["expires"] = c.expires ? ordered_json{{"AtUtc", format_utc_instant(*c.expires)}} : ordered_json("SessionEnd");
  return r;
}

// Converts into the error side of any std::expected, so every reader below can return it.
std::unexpected<std::string> bad(std::string text) { return std::unexpected(std::move(text)); }

std::expected<void, std::string> read_path(const json& v, StoredCookie& c) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_boolean())
    return bad("The field `path` must be an array of a text and a boolean.");
  c.path = v[0].get<std::string>();
  c.path_from_attr = v[1].get<bool>();
  return {};
}

std::expected<void, std::string> read_domain(const json& v, StoredCookie& c) {
  // Comparing a non-string value with these texts is simply false, so objects fall through to the
  // next test.
  if (v == "NotPresent" || v == "Empty") {
    c.domain_kind = v == "Empty" ? DomainKind::Empty : DomainKind::NotPresent;
    c.domain.clear();
    return {};
  }
  if (v.is_object() && v.size() == 1 && v.begin().value().is_string()) {
    const std::string& kind = v.begin().key();
    if (kind == "HostOnly" || kind == "Suffix") {
      c.domain_kind = kind == "HostOnly" ? DomainKind::HostOnly : DomainKind::Suffix;
      // Lower-cased on reading so that exact host comparison and domain_match in
      // CookieStore::matches work on hand-edited files.
      c.domain = ascii_lower(v.begin().value().get<std::string>());
      return {};
    }
  }
  return bad("The field `domain` must be \"NotPresent\", \"Empty\", or an object with \"HostOnly\" or \"Suffix\".");
}

std::expected<void, std::string> read_expires(const json& v, StoredCookie& c) {
  if (v == "SessionEnd") {
    c.expires.reset();
    return {};
  }
  // The instant must be in the exact form parse_utc_instant accepts; an out-of-range or malformed
  // instant gets its own message.
  if (v.is_object() && v.size() == 1 && v.contains("AtUtc") && v["AtUtc"].is_string()) {
    if (auto t = parse_utc_instant(v["AtUtc"].get<std::string>())) {
      c.expires = *t;
      return {};
    }
    return bad("The field `expires` holds an instant that is not of the form YYYY-MM-DDThh:mm:ssZ.");
  }
  return bad("The field `expires` must be \"SessionEnd\" or an object with \"AtUtc\".");
}

std::expected<StoredCookie, std::string> read_record(const json& record) {
  // Points into `record`, so it is valid only while `record` is.
  const json* fields[4] = {};
  if (record.is_object()) {
    for (int i = 0; i < 4; ++i) {
      auto it = record.find(kFields[i]);
      // Extra keys in an object are ignored; only a missing one fails.
      if (it == record.end()) return bad(std::string("missing field `") + kFields[i] + "`");
      fields[i] = &*it;
    }
  } else if (record.is_array() && record.size() == 4) {
    for (int i = 0; i < 4; ++i) fields[i] = &record[static_cast<std::size_t>(i)];
  } else {
    return bad("A cookie record must be an object or an array of four values.");
  }
  if (!fields[0]->is_string()) return bad("The field `raw_cookie` must be a text.");
  auto raw = RawCookie::parse(fields[0]->get<std::string>());
  // The raw_cookie text is parsed again, so its attributes come from the text, while path, domain
  // and expiry come from the other three fields.
  if (!raw) return bad("The field `raw_cookie` does not parse: " + raw.error());
  StoredCookie c;
  c.raw = std::move(*raw);
  if (auto ok = read_path(*fields[1], c); !ok) return bad(ok.error());
  if (auto ok = read_domain(*fields[2], c); !ok) return bad(ok.error());
  if (auto ok = read_expires(*fields[3], c); !ok) return bad(ok.error());
  return c;
}

}  // namespace

std::string to_cookies_json(const CookieStore& store) {
  const SysSeconds now = store.now();
  ordered_json list = ordered_json::array();
  for (const auto& c : store.all()) {
    // Session cookies and cookies expired at the store's current time are left out of the file.
    if (c.persistent() && !c.expired(now)) list.push_back(record_json(c));
  }
  // Bytes that are no UTF-8 (a server may send any octets) are written as U+FFFD rather
  // than failing the whole file.
  return list.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace) + "\n";
}

namespace {

std::expected<CookieStore, std::string> read_cookies(std::string_view text, CookieStore::Clock clock) {
  // A single bad record or bad byte fails the whole load; no partial store is returned.
  if (!text::is_valid_utf8(text)) return bad("stream did not contain valid UTF-8");
  if (auto ok = check_json_shape(text); !ok) return bad(ok.error());
  // With exceptions disabled, a parse error gives a discarded value instead of throwing.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return bad("The cookie file is not valid JSON.");
  if (!doc.is_array()) return bad("The cookie file must hold a JSON array.");
  CookieStore store(std::move(clock));
  // Uses the given clock, so expiry is judged by the same notion of now that the store will use.
  const SysSeconds now = store.now();
  for (const auto& record : doc) {
    auto cookie = read_record(record);
    if (!cookie) return bad(cookie.error());
    // Expired records are skipped silently rather than counted as errors.
    if (cookie->expired(now)) continue;
    // insert assigns creation numbers in record order and applies the size and count limits, so
    // the file's order decides which cookies eviction removes first.
    store.insert(std::move(*cookie));
  }
  return store;
}

}  // namespace

std::expected<CookieStore, std::string> from_cookies_json(std::string_view text, CookieStore::Clock clock) {
  try {
    return read_cookies(text, std::move(clock));
  } catch (const std::exception&) {
    // The checks above leave nothing to throw; this keeps a missed case from crossing out.
    return bad("The cookie file could not be read.");
  }
}

}  // namespace qb::net
