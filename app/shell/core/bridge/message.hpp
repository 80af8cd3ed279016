#pragma once
// What travels between a page and the page bridge, without GTK: the per-launch key, the
// messages a page sends, the page kinds, and the script that delivers an event.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "context/permissions.hpp"
#include "shell/shell.hpp"

namespace qb::shell::core {

// The script message handler the page scripts post to: window.webkit.messageHandlers.shell.
inline constexpr const char* kMessageHandlerName = "shell";
// Where core.js expects the key; the bridge writes the key in its place.
inline constexpr std::string_view kKeyPlaceholder = "__SHELL_PAGE_KEY__";
// Every own page lives under this prefix.
inline constexpr std::string_view kOwnPagePrefix = "app://localhost/";

// 128 random bits as 32 lower-case hex digits, from the kernel's random source.
std::string make_page_key();
// The key of this launch: drawn once, the same for every web view.
const std::string& launch_page_key();
// Writes `key` over every placeholder in `script`.
std::string with_page_key(std::string_view script, std::string_view key);
// Compares in time independent of where the texts differ.
bool key_matches(std::string_view given, std::string_view key);

struct MessageLimits {
  // Bounds a message's text. A page may still send a PDF as a list of byte values, about
  // four characters a byte, so the bound stays well below the memory at hand. The bytes sent
  // beside messages are bounded by twice this, for all of them at once (byte_streams.hpp).
  std::size_t max_bytes = std::size_t{256} << 20;
  std::size_t max_depth = 64;
};

// The page's answer for a message past `limits.max_bytes`.
std::string too_large_text(const MessageLimits& limits);

// The deepest nesting of arrays and objects in a JSON text (strings skipped).
std::size_t json_nesting_depth(std::string_view text);
// Parses the JSON text of a page message within the limits; never throws. Only parses: bytes
// the message names as sent before it are left named, for read_byte_texts.
std::expected<Json, std::string> parse_message_json(std::string_view text, const MessageLimits& limits = {});

struct PageMessage {
  enum class Kind { Command, Builtin };
  Kind kind = Kind::Command;
  std::string name;
  Json args;         // an object unless the page sent something else
  std::string page;  // the address the page interface was created for
};

// Reads a message whose key has been checked: kind, name, args, page.
std::expected<PageMessage, std::string> parse_page_message(Json message);

// Own only when both the web view's address and the page's own are under app://localhost/.
context::PageKind classify_page(std::string_view view_uri, std::string_view message_page);

}  // namespace qb::shell::core
