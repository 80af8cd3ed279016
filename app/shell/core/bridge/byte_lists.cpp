#include "shell/core/bridge/byte_lists.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/bridge/byte_buffers.hpp"
#include "shell/core/bridge/json_scan.hpp"

namespace qb::shell::core {
namespace {

struct ByteList {
  std::size_t array;  // which array of the text, counting every '[' outside strings from 0
  std::size_t from;   // where its '[' is
  std::size_t to;     // just past its ']'
  std::size_t values = 0;
  std::size_t first_non_byte = 0;  // where its first value outside 0-255 starts, from '['; 0: none
  std::vector<std::uint8_t> bytes;  // its values while all are bytes
};

// Reads one JSON integer (no fraction, no leading zero, at most 19 digits, so that it is an
// exact 64-bit integer) at `i`; false when there is none.
bool read_integer(std::string_view text, std::size_t& i, bool& is_byte, std::uint8_t& byte) {
  bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  std::size_t from = i;
  unsigned value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - from < 20) {
    if (value < 1000) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    ++i;
  }
  std::size_t digits = i - from;
  if (digits == 0 || digits > 19 || (digits > 1 && text[from] == '0')) return false;
  is_byte = value <= 255 && (!negative || value == 0);
  byte = static_cast<std::uint8_t>(value);
  return true;
}

// Reads `[n,n,...,n]` at `at` (which holds '['); false, reading nothing for good, when it is
// anything but a list of integers. A value outside 0-255 is only noted: the command that
// wanted bytes names it, and no general parser reads the list again.
bool read_byte_list(std::string_view text, std::size_t at, ByteList& out) {
  std::size_t i = at + 1;
  out.bytes.clear();
  out.values = 0;
  out.first_non_byte = 0;
  for (;;) {
    std::size_t value_at = i;
    bool is_byte = false;
    std::uint8_t byte = 0;
    if (!read_integer(text, i, is_byte, byte)) return false;
    ++out.values;
    if (!is_byte && out.first_non_byte == 0) {
      out.first_non_byte = value_at - at;
      out.bytes = {};
    }
    if (out.first_non_byte == 0) out.bytes.push_back(byte);
    if (i >= text.size()) return false;
    if (text[i] == ']') break;
    if (text[i] != ',') return false;
    ++i;
  }
  out.from = at;
  out.to = i + 1;
  return true;
}

// Reads {"__shell_bytes__":"<base64>"} at `at` (which holds '{') straight into its bytes, so
// that a document's text never passes through the general parser; false, reading nothing,
// for anything else, which is then parsed as it stands and judged by read_byte_texts.
bool read_byte_text(std::string_view text, std::size_t at, ByteList& out) {
  constexpr std::string_view start = "{\"__shell_bytes__\":\"";
  if (text.compare(at, start.size(), start) != 0) return false;
  std::size_t from = at + start.size();
  // Base64 holds no quote and no escape, so the first quote ends it.
  std::size_t end = text.find('"', from);
  if (end == std::string_view::npos || end + 1 >= text.size() || text[end + 1] != '}') return false;
  // A name of bytes sent before the message ("#<id>") is no byte text: it stays a small
  // object, for read_byte_texts to resolve.
  if (!bytes_from_byte_text(text.substr(from, end - from), out.bytes)) return false;
  out.first_non_byte = 0;
  out.from = at;
  out.to = end + 2;
  return true;
}

// What a list of ours becomes: its bytes, or its own text marked with where its first value
// outside 0-255 stands.
Json packed(std::string_view text, ByteList& list) {
  if (list.first_non_byte == 0) return Json::binary(std::move(list.bytes));
  std::string_view own = text.substr(list.from, list.to - list.from);
  return Json::binary(std::vector<std::uint8_t>(own.begin(), own.end()), list.first_non_byte);
}

// Where a list of ours stands while the rest is parsed: an empty binary value, marked with
// the list's index, which the parser never makes itself. The bytes move in only once the
// whole value stands, because an object that grows copies the members it holds (its keys are
// const, so they cannot be moved), and with them a whole document's bytes.
Json place_of(std::size_t index) { return Json::binary(ByteBuffer{}, index); }

void put_lists(Json& value, std::string_view text, std::vector<ByteList>& lists) {
  if (value.is_binary()) {
    const auto& place = value.get_binary();
    if (place.empty() && place.has_subtype() && place.subtype() < lists.size())
      value = packed(text, lists[place.subtype()]);
  } else if (value.is_structured()) {
    for (auto& member : value) put_lists(member, text, lists);
  }
}

// The long byte lists and the byte texts of a text, in order. Strings are stepped over,
// escapes and all, so a list written inside a string is left alone. A byte text is counted
// among the arrays: it is parsed as the "[]" left in its place.
std::vector<ByteList> find_byte_lists(std::string_view text) {
  std::vector<ByteList> found;
  ByteList candidate;
  std::size_t arrays = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      i = json_string_end(text, i + 1);
    } else if (c == '{' && read_byte_text(text, i, candidate)) {
      candidate.array = arrays++;
      i = candidate.to - 1;
      found.push_back(std::move(candidate));
      candidate = ByteList{};
    } else if (c == '[') {
      candidate.array = arrays++;
      if (!read_byte_list(text, i, candidate)) continue;
      if (candidate.values >= kPackedListFrom) {
        i = candidate.to - 1;
        found.push_back(std::move(candidate));
        candidate = ByteList{};
      }
    }
  }
  return found;
}

}  // namespace

Json parse_packing_byte_lists(std::string_view text) {
  std::vector<ByteList> lists = find_byte_lists(text);
  if (lists.empty()) return Json::parse(text, nullptr, false);
  // The text without the lists' numbers: each list is left as "[]", found again by its place
  // among the arrays, which the parser meets in the order of the text.
  std::string rest;
  std::size_t from = 0;
  for (const auto& list : lists) {
    rest.append(text.substr(from, list.from - from)).append("[]");
    from = list.to;
  }
  rest.append(text.substr(from));
  std::size_t arrays = 0;
  std::size_t next = 0;
  std::vector<bool> ours_open;  // for each array open now, whether it is a list of ours
  auto on_event = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::array_start) {
      bool ours = next < lists.size() && lists[next].array == arrays;
      ours_open.push_back(ours);
      ++arrays;
      if (ours) ++next;
    } else if (event == Json::parse_event_t::array_end) {
      // A list of ours holds no array, so the last one opened is the one ending.
      if (ours_open.back()) parsed = place_of(next - 1);
      ours_open.pop_back();
    }
    return true;
  };
  Json value = Json::parse(rest, on_event, false);
  if (!value.is_discarded()) put_lists(value, text, lists);
  return value;
}

void unpack_byte_lists(Json& value) {
  if (value.is_binary() && value.get_binary().has_subtype()) {
    const auto& own = value.get_binary();
    value = Json::parse(std::string_view(reinterpret_cast<const char*>(own.data()), own.size()), nullptr, false);
  } else if (value.is_binary()) {
    Json list = Json::array();
    for (std::uint8_t byte : value.get_binary()) list.push_back(byte);
    value = std::move(list);
  } else if (value.is_structured()) {
    for (auto& member : value) unpack_byte_lists(member);
  }
}

}  // namespace qb::shell::core
