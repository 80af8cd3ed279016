/*
 * Makes the per-launch page key, writes it into scripts and compares keys. A page's text becomes a
 * PageMessage in two steps: parse_message_json bounds the size, mends lone surrogates and bounds
 * nesting before parsing; parse_page_message then reads kind, name, args and page from the object.
 * classify_page decides whether the caller is own or remote.
 */
#include "shell/core/bridge/message.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <utility>

#include "shell/core/bridge/byte_lists.hpp"
#include "shell/core/bridge/json_scan.hpp"
#include "shell/core/bridge/lone_surrogates.hpp"

namespace qb::shell::core {
namespace {

// getrandom may fill less than asked or be interrupted, so it is called until done. On any other
// failure, the whole buffer is read again from /dev/urandom.
bool fill_random(unsigned char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == size) return true;
  std::FILE* f = std::fopen("/dev/urandom", "rb");
  if (f == nullptr) return false;
  bool ok = std::fread(out, 1, size, f) == size;
  std::fclose(f);
  return ok;
}

}  // namespace

std::string make_page_key() {
  std::array<unsigned char, 16> bytes{};
  // Without randomness there is no secret to give the page; running on would be unsafe.
  if (!fill_random(bytes.data(), bytes.size())) {
    std::fputs("page bridge: no random source for the page key\n", stderr);
    std::abort();
  }
  std::string key;
  // Each byte becomes two lower-case hex digits, so 16 bytes give 32 characters.
  for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

const std::string& launch_page_key() {
  // Drawn on the first call, under the language's thread-safe static initialisation.
  static const std::string key = make_page_key();
  return key;
}

std::string with_page_key(std::string_view script, std::string_view key) {
  std::string out;
  out.reserve(script.size());
  std::size_t from = 0;
  // Each search resumes after the placeholder just replaced, so a key holding the placeholder's
  // text is not replaced again.
  for (std::size_t at; (at = script.find(kKeyPlaceholder, from)) != std::string_view::npos;
       from = at + kKeyPlaceholder.size()) {
    out.append(script.substr(from, at - from));
    out.append(key);
  }
  out.append(script.substr(from));
  return out;
}

bool key_matches(std::string_view given, std::string_view key) {
  // Sizes that differ, or an empty key, never match. Otherwise every byte pair is XORed into diff
  // with no early exit.
  if (given.size() != key.size() || key.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ key[i]);
  return diff == 0;
}

std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      // A string is skipped whole, so brackets inside it do not count; i lands on its closing
      // quote. A closer at depth 0 is ignored, so '}}[' gives 1.
      i = json_string_end(text, i + 1);
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string too_large_text(const MessageLimits& limits) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  std::size_t n = limits.max_bytes;
  // Example: the default 256 << 20 reads "256 MiB"; 1000 reads "1000 bytes".
  std::string size = n % mib == 0 ? fmt::format("{} MiB", n / mib) : fmt::format("{} bytes", n);
  return fmt::format("message is larger than the limit of {}", size);
}

std::expected<Json, std::string> parse_message_json(std::string_view text, const MessageLimits& limits) {
  // The size is checked on the text as sent. The mended copy is just as long, so the bound holds
  // for it too.
  if (text.size() > limits.max_bytes) return std::unexpected(too_large_text(limits));
  std::optional<std::string> mended = with_lone_surrogates_replaced(text);
  // `text` then views `mended`, which lives until the function returns.
  if (mended) text = *mended;
  // Deep nesting would cost stack further on (serialising, converting arguments).
  if (json_nesting_depth(text) > limits.max_depth)
    return std::unexpected(fmt::format("message nested deeper than {} levels", limits.max_depth));
  Json value = parse_packing_byte_lists(text);
  if (value.is_discarded()) return std::unexpected(std::string("message is not valid JSON"));
  return value;
}

std::expected<PageMessage, std::string> parse_page_message(Json message) {
  if (!message.is_object()) return std::unexpected(std::string("message is not an object"));
  PageMessage out;
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return std::unexpected(std::string("message has no kind"));
  // Only "command" and "builtin" are known; any other string is refused.
  if (*kind == "command") out.kind = PageMessage::Kind::Command;
  else if (*kind == "builtin") out.kind = PageMessage::Kind::Builtin;
  else return std::unexpected(std::string("message has an unknown kind"));
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) return std::unexpected(std::string("message has no name"));
  out.name = name->get<std::string>();
  // Missing or null args become an empty object; any other value is kept as sent.
  auto args = message.find("args");
  // Moved, not copied: the arguments may hold a whole document's bytes.
  out.args = (args == message.end() || args->is_null()) ? Json::object() : std::move(*args);
  // Commands take byte lists as bytes; built-in services and events see what the page sent.
  if (out.kind == PageMessage::Kind::Builtin) unpack_byte_lists(out.args);
  // A missing or non-string page leaves it empty, which classify_page treats as remote.
  auto page = message.find("page");
  if (page != message.end() && page->is_string()) out.page = page->get<std::string>();
  return out;
}

context::PageKind classify_page(std::string_view view_uri, std::string_view message_page) {
  // Both must be under the prefix: an own view whose message names another page is remote, and so
  // is a remote view claiming an own page.
  bool own = view_uri.starts_with(kOwnPagePrefix) && message_page.starts_with(kOwnPagePrefix);
  return own ? context::PageKind::Own : context::PageKind::Remote;
}


}  // namespace qb::shell::core
