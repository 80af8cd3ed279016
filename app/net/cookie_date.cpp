/*
 * Converts between cookie instants and text in three forms. parse_cookie_date follows RFC 6265
 * §5.1.1: date_tokens splits the text on delimiters, and each token is offered in turn to the
 * time, day, month and year matchers, each of which takes only the first token it accepts.
 * format_http_date writes the Set-Cookie form. format_utc_instant and parse_utc_instant write and
 * read the fixed cookies.json form. earliest_instant and latest_instant bound the instants the
 * store keeps, so every written year has four digits.
 */
#include "cookie_date.hpp"

#include <array>
#include <cstdio>
#include <vector>

#include "header_text.hpp"

namespace qb::net {
namespace {

using namespace std::chrono;

// Lower case because match_month compares with iequals; the index plus one is the month number.
constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by weekday::c_encoding(), where Sunday is 0.
constexpr std::array<const char*, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// delimiter = %x09 / %x20-2F / %x3B-40 / %x5B-60 / %x7B-7E
bool is_delimiter(unsigned char c) {
  // The colon (0x3A) is not a delimiter, so "10:18:14" stays one token for match_time.
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string_view> date_tokens(std::string_view s) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_delimiter(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_delimiter(static_cast<unsigned char>(s[i]))) ++i;
    // Runs of delimiters, including leading and trailing ones, yield no empty tokens.
    if (i > start) tokens.push_back(s.substr(start, i - start));
  }
  return tokens;
}

// `min`..`max` digits at the front of `s`, with no further digit after them; consumed.
std::optional<int> take_digits(std::string_view& s, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  // Every leading digit is counted first, so "123" fails a 1..2 match instead of matching "12". On
  // failure nothing is consumed.
  if (n < min || n > max) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
  s.remove_prefix(n);
  return v;
}

// Takes `s` by value, so the caller's token is not consumed.
std::optional<int> digits(std::string_view s, std::size_t min, std::size_t max) { return take_digits(s, min, max); }

// time = hms-time ( non-digit *OCTET ); hms-time = time-field ":" time-field ":" time-field
bool match_time(std::string_view tok, int& h, int& m, int& sec) {
  // Each field is one or two digits, and anything after the third field is allowed. "1:2:3x" gives
  // 1, 2 and 3. Range checks come later in parse_cookie_date.
  auto a = take_digits(tok, 1, 2);
  if (!a || tok.empty() || tok.front() != ':') return false;
  tok.remove_prefix(1);
  auto b = take_digits(tok, 1, 2);
  if (!b || tok.empty() || tok.front() != ':') return false;
  tok.remove_prefix(1);
  auto c = take_digits(tok, 1, 2);
  if (!c) return false;
  h = *a, m = *b, sec = *c;
  return true;
}

std::optional<int> match_month(std::string_view tok) {
  if (tok.size() < 3) return std::nullopt;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    // Only the first three characters count, so "June" and "Junk" both give 6.
    if (iequals(tok.substr(0, 3), kMonths[i])) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<SysSeconds> parse_cookie_date(std::string_view text) {
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  bool found_time = false, found_day = false, found_month = false, found_year = false;
  // 2. Process each date-token sequentially in the order the date-tokens appear.
  for (std::string_view tok : date_tokens(text)) {
    // The order of the tests decides ambiguous tokens. With the day still missing, a token "09"
    // becomes the day before the year test sees it. In "Wed, 09 Jun 2021 10:18:14 GMT", "Wed" and
    // "GMT" match nothing. "09" gives day 9, "Jun" month 6, "2021" the year (it has too many
    // digits for a day), and "10:18:14" the time.
    if (!found_time && match_time(tok, hour, minute, second)) {
      found_time = true;
      continue;
    }
    // day-of-month = 1*2DIGIT ( non-digit *OCTET )
    if (auto d = found_day ? std::nullopt : digits(tok, 1, 2)) {
      day = *d;
      found_day = true;
      continue;
    }
    if (auto m = found_month ? std::nullopt : match_month(tok)) {
      month = *m;
      found_month = true;
      continue;
    }
    // year = 2*4DIGIT ( non-digit *OCTET )
    if (auto y = found_year ? std::nullopt : digits(tok, 2, 4)) {
      year = *y;
      found_year = true;
    }
  }
  // 3. and 4. Two-digit years: 70-99 are 19xx, 00-69 are 20xx.
  if (found_year && year >= 70 && year <= 99) year += 1900;
  // "99" becomes 1999 and "05" becomes 2005. A three-digit year such as "100" stays as it is and
  // fails the 1601 check below.
  if (found_year && year >= 0 && year <= 69) year += 2000;
  // 5. Abort when a part is missing or out of range.
  if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // 6. ... if no such date exists, abort these steps and fail to parse the cookie-date.
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // Rejects days the month lacks, such as the 31st of April, which the 1..31 check lets through.
  if (!ymd.ok()) return std::nullopt;
  return SysSeconds(sys_days(ymd).time_since_epoch() + hours(hour) + minutes(minute) + seconds(second));
}

std::string format_http_date(SysSeconds t) {
  auto day = floor<days>(t);
  year_month_day ymd(day);
  // t - day lies in [0, 86399] seconds, so hours, minutes and seconds are all in range.
  hh_mm_ss hms(t - day);
  char out[64];
  std::snprintf(out, sizeof out, "%s, %02u %s %04d %02ld:%02ld:%02ld GMT", kDayNames[weekday(day).c_encoding()],
                static_cast<unsigned>(ymd.day()), kMonthNames[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<long>(hms.hours().count()),
                static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()));
  // The largest output is well under the 64-byte buffer for four-digit years.
  return out;
}

std::string format_utc_instant(SysSeconds t) {
  auto day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss hms(t - day);
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  return out;
}

std::optional<SysSeconds> parse_utc_instant(std::string_view s) {
  // YYYY-MM-DDThh:mm:ssZ, every position fixed.
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  // Only exactly 20 characters pass; no offset or fraction is accepted.
  if (s.size() != shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A 'd' in the shape demands a digit there; every other position must equal the shape's
    // character.
    if (shape[i] == 'd' ? !is_digit(s[i]) : s[i] != shape[i]) return std::nullopt;
  }
  auto num = [&](std::size_t pos, std::size_t n) {
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  // Offsets follow the shape: year 0..3, month 5..6, day 8..9, hour 11..12, minute 14..15, second
  // 17..18.
  int h = num(11, 2), m = num(14, 2), sec = num(17, 2);
  year_month_day ymd{std::chrono::year(num(0, 4)), std::chrono::month(static_cast<unsigned>(num(5, 2))),
                     std::chrono::day(static_cast<unsigned>(num(8, 2)))};
  // Month 13 or a 30th of February fails ymd.ok(). An hour of 24 fails the explicit check.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return std::nullopt;
  return SysSeconds(sys_days(ymd).time_since_epoch() + hours(h) + minutes(m) + seconds(sec));
}

// Year 1 is written as "0001" by the %04d formats.
SysSeconds earliest_instant() { return SysSeconds(sys_days(year_month_day{year(1), January, day(1)}).time_since_epoch()); }

// The last second of year 9999, which expiry_of uses as its upper clamp.
SysSeconds latest_instant() {
  return SysSeconds(sys_days(year_month_day{year(9999), December, day(31)}).time_since_epoch() + hours(23) +
                    minutes(59) + seconds(59));
}

}  // namespace qb::net
