#include "shell/core/byte_lists.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace qb::shell::core {
namespace {

struct ByteList {
  std::size_t array;  // which array of the text, counting every '[' outside strings from 0
  std::size_t from;   // where its '[' is
  std::size_t to;     // just past its ']'
  std::vector<std::uint8_t> bytes;
};

// Reads `[n,n,...,n]` at `at` (which holds '['); false, reading nothing for good, when it is
// anything else. Numbers follow JSON's grammar: no leading zero, no sign, no fraction.
bool read_byte_list(std::string_view text, std::size_t at, ByteList& out) {
  std::size_t i = at + 1;
  out.bytes.clear();
  for (;;) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[i - digits] == '0')) return false;
    out.bytes.push_back(static_cast<std::uint8_t>(value));
    if (i >= text.size()) return false;
    if (text[i] == ']') break;
    if (text[i] != ',') return false;
    ++i;
  }
  out.from = at;
  out.to = i + 1;
  return true;
}

// The long byte lists of a text, in order. Strings are stepped over, escapes and all, so a
// list written inside a string is left alone.
std::vector<ByteList> find_byte_lists(std::string_view text) {
  std::vector<ByteList> found;
  ByteList candidate;
  std::size_t arrays = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '[') {
      candidate.array = arrays++;
      if (!read_byte_list(text, i, candidate)) continue;
      if (candidate.bytes.size() >= kPackedListFrom) {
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
  std::vector<bool> packed;  // for each array open now, whether it is a list of ours
  auto on_event = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::array_start) {
      bool ours = next < lists.size() && lists[next].array == arrays;
      packed.push_back(ours);
      ++arrays;
      if (ours) ++next;
    } else if (event == Json::parse_event_t::array_end) {
      // A list of ours holds no array, so the last one opened is the one ending.
      if (packed.back()) parsed = Json::binary(std::move(lists[next - 1].bytes));
      packed.pop_back();
    }
    return true;
  };
  return Json::parse(rest, on_event, false);
}

void unpack_byte_lists(Json& value) {
  if (value.is_binary()) {
    Json list = Json::array();
    for (std::uint8_t byte : value.get_binary()) list.push_back(byte);
    value = std::move(list);
  } else if (value.is_structured()) {
    for (auto& member : value) unpack_byte_lists(member);
  }
}

}  // namespace qb::shell::core
