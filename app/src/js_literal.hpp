#pragma once
// Text written into a script that runs in a page: as one string literal, it cannot end its
// string early or hide characters from a reader.
#include <string>
#include <string_view>

namespace qb {

// A double-quoted JavaScript string literal that evaluates to exactly `text`: a backslash
// before " and \, \t \r \n \0 for those characters, \u{HEX} for any other character that is
// not printable (controls, line and paragraph separators, format characters and the like).
std::string js_string_literal(std::string_view text);

}  // namespace qb
