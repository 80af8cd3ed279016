/*
 * Turns the application's accelerator notation into GTK's. tokens_of splits the text at '+',
 * modifier_named turns every token but the last into a modifier bit, and key_named turns the last
 * into a GDK key name. to_gtk_accelerator joins them, writing the modifiers in one fixed order
 * before the key, and names the first token it cannot read in its error text.
 */
#include "shell/core/accelerators.hpp"

#include <array>
#include <cctype>
#include <fmt/format.h>
#include <optional>
#include <utility>
#include <vector>

namespace qb::shell::core {
namespace {

// Bits, so a repeated modifier is OR-ed once: "Ctrl+Control+S" gives a single "<Control>".
enum Modifier : unsigned { kControl = 1, kShift = 2, kAlt = 4, kSuper = 8 };

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<unsigned> modifier_named(std::string_view token) {
  static const std::array<std::pair<std::string_view, unsigned>, 12> names{{
      {"cmdorctrl", kControl}, {"commandorcontrol", kControl}, {"cmdorcontrol", kControl},
      {"commandorctrl", kControl}, {"ctrl", kControl}, {"control", kControl},
      {"shift", kShift}, {"alt", kAlt}, {"option", kAlt},
      {"super", kSuper}, {"cmd", kSuper}, {"command", kSuper},
  }};
  auto name = lower(token);
  // "meta" is checked apart from the table, which holds exactly twelve names.
  if (name == "meta") return kSuper;
  for (const auto& [n, m] : names)
    if (n == name) return m;
  return std::nullopt;
}

// GDK key names for the keys the notation spells out.
std::optional<std::string> key_named(std::string_view token) {
  if (token.size() == 1) {
    unsigned char c = static_cast<unsigned char>(token[0]);
    // A letter or digit is its own GDK name in lower case: "S" gives "s".
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    static const std::array<std::pair<char, std::string_view>, 13> punctuation{{
        {',', "comma"}, {'.', "period"}, {'-', "minus"}, {'=', "equal"}, {'/', "slash"},
        {';', "semicolon"}, {'\'', "apostrophe"}, {'[', "bracketleft"}, {']', "bracketright"},
        {'\\', "backslash"}, {'`', "grave"}, {'+', "plus"}, {'*', "asterisk"},
    }};
    for (const auto& [ch, name] : punctuation)
      if (ch == token[0]) return std::string(name);
    return std::nullopt;
  }
  auto name = lower(token);
  // Function keys "f1" to "f24" in any case, e.g. "F12" gives n = 12 and "F12"; "f0", "f25" and
  // "fx" are refused here and never reach the named table.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24) return fmt::format("F{}", n);
    return std::nullopt;
  }
  static const std::array<std::pair<std::string_view, std::string_view>, 22> named{{
      {"plus", "plus"}, {"space", "space"}, {"tab", "Tab"}, {"enter", "Return"},
      {"return", "Return"}, {"esc", "Escape"}, {"escape", "Escape"}, {"backspace", "BackSpace"},
      {"delete", "Delete"}, {"del", "Delete"}, {"insert", "Insert"}, {"home", "Home"},
      {"end", "End"}, {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"up", "Up"},
      {"down", "Down"}, {"left", "Left"}, {"right", "Right"}, {"arrowup", "Up"},
      {"arrowdown", "Down"}, {"arrowleft", "Left"},
  }};
  // "arrowright" is checked apart from the table, which holds exactly twenty-two names.
  if (name == "arrowright") return "Right";
  for (const auto& [n, gdk] : named)
    if (n == name) return std::string(gdk);
  return std::nullopt;
}

// Splits at "+"; a "+" that follows a "+" (or stands first) is the key itself.
std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    // Only a '+' that ends the text right after a separator is a key: "Ctrl++" splits into "Ctrl"
    // and "+".
    if (plus == start && plus != std::string_view::npos && plus + 1 == text.size()) {
      tokens.push_back(text.substr(plus, 1));
      break;
    }
    if (plus == std::string_view::npos) {
      // A trailing separator leaves an empty last token: "Ctrl+" gives "Ctrl" and "", which is
      // reported as having no key.
      tokens.push_back(text.substr(start));
      break;
    }
    tokens.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  return tokens;
}

}  // namespace

std::expected<std::string, std::string> to_gtk_accelerator(std::string_view accelerator) {
  // Success with an empty result, not an error.
  if (accelerator.empty()) return std::string();
  auto tokens = tokens_of(accelerator);
  unsigned modifiers = 0;
  // Every token but the last must be a modifier; the last is always taken as the key.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto m = modifier_named(tokens[i]);
    if (!m)
      return std::unexpected(fmt::format("The accelerator \"{}\" names an unknown modifier \"{}\".",
                                         accelerator, tokens[i]));
    modifiers |= *m;
  }
  auto key = key_named(tokens.back());
  if (!key) {
    // A missing key ("Ctrl+") or a modifier standing last ("Ctrl+Shift") is reported as having no
    // key rather than an unknown one.
    if (tokens.back().empty() || modifier_named(tokens.back()))
      return std::unexpected(fmt::format("The accelerator \"{}\" has no key.", accelerator));
    return std::unexpected(
        fmt::format("The accelerator \"{}\" names an unknown key \"{}\".", accelerator, tokens.back()));
  }
  std::string out;
  // The order here, not the order written, fixes the output: "Shift+Ctrl+S" gives
  // "<Control><Shift>s".
  if (modifiers & kControl) out += "<Control>";
  if (modifiers & kShift) out += "<Shift>";
  if (modifiers & kAlt) out += "<Alt>";
  if (modifiers & kSuper) out += "<Super>";
  return out + *key;
}

}  // namespace qb::shell::core
