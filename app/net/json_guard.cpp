#include "json_guard.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

namespace qb::net {
namespace {

using json = nlohmann::json;

// Walks the text as events only: nothing is built, so a hostile file costs no more than
// its own size, and the walk stops at the first fault.
class ShapeCheck : public nlohmann::json_sax<json> {
 public:
  explicit ShapeCheck(std::size_t max_depth) : max_depth_(max_depth) {}
  std::string error;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (scopes_.back().keys.insert(k).second) return true;
    error = "duplicate field `" + k + "`";
    return false;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    error = "The text is not valid JSON (at byte " + std::to_string(position) + ").";
    return false;
  }

 private:
  struct Scope {
    bool object;
    std::set<std::string> keys;
  };
  bool open(bool object) {
    if (scopes_.size() >= max_depth_) {
      error = "The JSON text nests deeper than " + std::to_string(max_depth_) + " levels.";
      return false;
    }
    scopes_.push_back({object, {}});
    return true;
  }
  bool close() {
    scopes_.pop_back();
    return true;
  }
  std::size_t max_depth_;
  std::vector<Scope> scopes_;
};

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are no UTF-8.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::expected<void, std::string> check_json_shape(std::string_view text, std::size_t max_depth) {
  ShapeCheck check(max_depth);
  bool ok = false;
  try {
    ok = json::sax_parse(text, &check);
  } catch (const std::exception&) {
    return std::unexpected("The text is not valid JSON.");
  }
  if (!ok) return std::unexpected(check.error.empty() ? std::string("The text is not valid JSON.") : check.error);
  return {};
}

}  // namespace qb::net
