// The order of file names: the full Unicode lower-case mapping, compared byte by byte.
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "base/text.hpp"
#include "documents/library.hpp"

namespace qb::documents {
namespace {

// The C.UTF-8 character tables, independent of the process's own locale.
locale_t utf8_ctype() {
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(text::ascii_lower(static_cast<char>(c)));
  locale_t loc = utf8_ctype();
  return loc ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), loc)) : c;
}

bool is_cased(char32_t c) {
  locale_t loc = utf8_ctype();
  if (!loc) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  auto w = static_cast<wint_t>(c);
  return ::towlower_l(w, loc) != w || ::towupper_l(w, loc) != w;
}

bool is_case_ignorable(char32_t c) {
  return c == U'\'' || c == U'.' || c == U':' || c == U'\u00B7' || c == U'\u2019' || (c >= 0x0300 && c <= 0x036F);
}

// Capital sigma at the end of a word (after a cased letter, before none) becomes final sigma.
bool ends_a_word(const std::vector<char32_t>& cps, std::size_t i) {
  std::size_t before = i;
  while (before > 0 && is_case_ignorable(cps[before - 1])) --before;
  if (before == 0 || !is_cased(cps[before - 1])) return false;
  std::size_t after = i + 1;
  while (after < cps.size() && is_case_ignorable(cps[after])) ++after;
  return after == cps.size() || !is_cased(cps[after]);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  auto cps = decode(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == U'\u0130') {  // the one unconditional mapping to two characters
      out += "i\u0307";
    } else if (c == U'\u03A3') {
      encode(ends_a_word(cps, i) ? U'\u03C2' : U'\u03C3', out);
    } else {
      encode(simple_lower(c), out);
    }
  }
  return out;
}

bool lower_name_less(std::string_view a, std::string_view b) {
  // Both names are lower-cased as they are compared, a character at a time while they are
  // ASCII, whose mapping needs no context; past the first other byte, each whole.
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x | y) & 0x80) return unicode_lower(a) < unicode_lower(b);
    x = static_cast<unsigned char>(text::ascii_lower(static_cast<char>(x)));
    y = static_cast<unsigned char>(text::ascii_lower(static_cast<char>(y)));
    if (x != y) return x < y;
  }
  // One lowers to a prefix of the other, which lowers to more: no mapping empties a character.
  return a.size() < b.size();
}

// An order of indices is sorted, not the files, so no copy of them and no key is kept;
// comparing bytes is code point order in UTF-8.
void sort_by_lower_name(std::vector<ListedFile>& files) {
  std::vector<std::uint32_t> order(files.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t x, std::uint32_t y) { return lower_name_less(files[x].name, files[y].name); });
  std::vector<ListedFile> sorted;
  sorted.reserve(files.size());
  for (std::uint32_t i : order) sorted.push_back(std::move(files[i]));
  files = std::move(sorted);
}

}  // namespace qb::documents
