/*
 * Checks JSON text with nlohmann's SAX parser instead of building values. ShapeCheck accepts every
 * value event and keeps a stack of open objects and arrays, each with the keys seen in it. It
 * stops the parse on a repeated key, on nesting past max_depth, or on a syntax error, and leaves a
 * message in error. check_json_shape runs the parse and turns a false result or a thrown exception
 * into a message.
 */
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

  // Scalar events carry nothing to check and always let the parse go on.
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
  // Keys arrive only inside an object, so a scope exists. Each open pushes a fresh set, so
  // {"a":{"a":1}} passes while {"a":1,"a":2} fails on the second insert with "duplicate field
  // `a`".
  bool key(string_t& k) override {
    if (scopes_.back().keys.insert(k).second) return true;
    error = "duplicate field `" + k + "`";
    return false;
  }
  // position is the parser's byte offset of the fault; the parser's own message is discarded.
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
    // Arrays count as levels too. With max_depth 2, "[[1]]" passes, but "[[[1]]]" fails when the
    // third opens, because two scopes are already held.
    if (scopes_.size() >= max_depth_) {
      error = "The JSON text nests deeper than " + std::to_string(max_depth_) + " levels.";
      return false;
    }
    scopes_.push_back({object, {}});
    return true;
  }
  bool close() {
    // The parser reports a close only after its matching open, so the stack is never empty here.
    scopes_.pop_back();
    return true;
  }
  std::size_t max_depth_;
  std::vector<Scope> scopes_;
};

}  // namespace

std::expected<void, std::string> check_json_shape(std::string_view text, std::size_t max_depth) {
  ShapeCheck check(max_depth);
  bool ok = false;
  try {
    // sax_parse returns false as soon as any callback returns false.
    ok = json::sax_parse(text, &check);
  } catch (const std::exception&) {
    return std::unexpected("The text is not valid JSON.");
  }
  // If the parse failed without any callback setting a message, the generic text is used.
  if (!ok) return std::unexpected(check.error.empty() ? std::string("The text is not valid JSON.") : check.error);
  return {};
}

}  // namespace qb::net
