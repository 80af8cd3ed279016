/*
 * Browser URL rules applied around libcurl: prepare_input cleans raw text before parsing,
 * split_opaque splits addresses libcurl does not take, and normalise_host turns the decoded host
 * libcurl returns into a browser's form. A host holding non-ASCII bytes goes through IDNA to ASCII
 * with libidn2, each hand-written "xn--" label is checked by a round trip, forbidden code points
 * are refused, and a host whose last label is a number is read as an IPv4 form and written as four
 * decimal numbers, or refused.
 */
#include "url_rules.hpp"

#include <idn2.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "base/text.hpp"

namespace qb::net::detail {
namespace {

using text::ascii_lower;

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Code points a domain may not hold once decoded and mapped.
bool is_forbidden_in_domain(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// There is always at least one piece and empty ones are kept: "a..b." gives "a", "", "b", "", so
// callers may take back() unchecked.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

struct Ipv4Number {
  bool valid = false;     // digits of its radix ("0x" hex, leading "0" octal, else decimal)
  bool too_large = false;
  std::uint64_t value = 0;
};

// "0x7f" is hex 127, "010" octal 8, "09" invalid as octal; a bare "0x" has no digits left and
// counts as a valid 0.
Ipv4Number ipv4_number(std::string_view s) {
  if (s.empty()) return {};
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  Ipv4Number n{true, false, 0};
  for (unsigned char c : s) {
    unsigned d;
    if (is_digit(c)) d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return {};
    if (d >= radix) return {};
    // Past 64 bits the value stops growing but later digits are still checked; too_large makes
    // parse_ipv4 refuse the host.
    if (n.value > (std::numeric_limits<std::uint64_t>::max() - d) / radix) n.too_large = true;
    if (!n.too_large) n.value = n.value * radix + d;
  }
  return n;
}

// A host whose last label is a number is an IPv4 address or nothing ("foo.09" is refused,
// not looked up as a name).
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  // A trailing dot is ignored, so "1.2.3.4." is judged by "4"; an empty host is not a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (unsigned char c : last) all_digits = all_digits && is_digit(c);
  // The all-digits test catches "09", which ipv4_number rejects, so such a host counts as a number
  // and then fails in parse_ipv4.
  return all_digits || ipv4_number(last).valid;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n.valid || n.too_large) return std::nullopt;
    numbers.push_back(n.value);
  }
  // Every number but the last is one byte; the last fills all the bytes left.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// An "xn--" label written out by hand must be one a browser would have produced: its
// Punycode decodes, and encoding the decoded text again gives the same label (a label that
// decodes to characters which IDNA maps to others, "xn--pokxncvks" for one, is refused).
// When the decoded text cannot be encoded again, the label is kept: the IDNA2008 rules of
// libidn2 refuse some characters (symbols) that browsers allow.
bool is_acceptable_a_label(std::string_view label) {
  // libidn2 takes a NUL-terminated copy of the label.
  std::string input(label);
  char* decoded = nullptr;
  if (idn2_to_unicode_8z8z(input.c_str(), &decoded, 0) != IDN2_OK || decoded == nullptr) {
    std::free(decoded);
    return false;
  }
  std::unique_ptr<char, decltype(&std::free)> owned_decoded(decoded, &std::free);
  if (*decoded == '\0') return false;
  char* again = nullptr;
  if (idn2_to_ascii_8z(decoded, &again, IDN2_NONTRANSITIONAL) != IDN2_OK || again == nullptr) {
    std::free(again);
    return true;
  }
  std::unique_ptr<char, decltype(&std::free)> owned_again(again, &std::free);
  // Compares text: the label as written against the one libidn2 produces again.
  return again == input;
}

// Runs after domain_to_ascii has lower-cased the host, so "XN--" labels are checked too.
bool has_only_acceptable_a_labels(std::string_view host) {
  for (auto label : split_dots(host))
    if (label.starts_with("xn--") && !is_acceptable_a_label(label)) return false;
  return true;
}

std::optional<std::string> domain_to_ascii(std::string_view host) {
  bool ascii = true;
  for (unsigned char c : host) ascii = ascii && c < 0x80;
  // An all-ASCII host skips libidn2 and is only lower-cased; its "xn--" labels are left to the
  // round-trip check.
  if (ascii) return ascii_lower(host);
  char* out = nullptr;
  std::string input(host);
  if (idn2_to_ascii_8z(input.c_str(), &out, IDN2_NONTRANSITIONAL) != IDN2_OK || out == nullptr) {
    std::free(out);
    return std::nullopt;
  }
  std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
  return ascii_lower(owned.get());
}

}  // namespace

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp";
}

std::optional<std::string> prepare_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string s;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  // The scheme is a letter, then letters, digits, "+", "-" or ".", ended by ":"; "//a" or "1a:b"
  // give nullopt.
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' || s[colon] == '-' ||
                              s[colon] == '.'))
    ++colon;
  if (colon == s.size() || s[colon] != ':') return std::nullopt;

  if (is_special_scheme(ascii_lower(std::string_view(s).substr(0, colon)))) {
    std::size_t end = s.find_first_of("?#", colon + 1);
    if (end == std::string::npos) end = s.size();
    for (std::size_t i = colon + 1; i < end; ++i)
      if (s[i] == '\\') s[i] = '/';
    std::size_t rest = colon + 1;
    while (rest < s.size() && s[rest] == '/') ++rest;
    s = s.substr(0, colon) + "://" + s.substr(rest);
  }

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // Done after the slash rewriting, so a byte 0x01 reaches libcurl as "%01".
    if (c < 0x20 || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<OpaqueParts> split_opaque(std::string_view prepared) {
  // The first colon ends the scheme only because prepare_input has already checked the scheme's
  // characters.
  std::size_t colon = prepared.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme = ascii_lower(prepared.substr(0, colon));
  std::string_view rest = prepared.substr(colon + 1);
  // file and any address with "//" after the scheme go to libcurl.
  if (is_special_scheme(scheme) || scheme == "file" || rest.starts_with("//")) return std::nullopt;
  OpaqueParts parts{std::move(scheme), "", std::nullopt, std::nullopt};
  // The fragment is cut first, so a "?" inside it stays there: "data:x#a?b" has path "x" and
  // fragment "a?b".
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  parts.path = std::string(rest);
  return parts;
}

std::optional<std::string> normalise_host(std::string_view decoded) {
  if (decoded.empty()) return std::nullopt;
  if (decoded.front() == '[') return ascii_lower(decoded);  // IPv6: checked by libcurl
  auto host = domain_to_ascii(decoded);
  if (!host || host->empty() || !has_only_acceptable_a_labels(*host)) return std::nullopt;
  for (unsigned char c : *host)
    if (is_forbidden_in_domain(c)) return std::nullopt;
  // Once the last label is a number there is no fallback to a name: an IPv4 form or nothing.
  if (ends_in_number(*host)) return parse_ipv4(*host);
  return host;
}

}  // namespace qb::net::detail
