/*
 * Formats a time as an IMF-fixdate in GMT and parses the three HTTP date forms. parse_http_date
 * tries each form with a fresh Reader, a cursor that consumes the text piece by piece and fails on
 * the first mismatch. The first form that matches the whole text passes its fields to to_time,
 * which checks their ranges and converts them to seconds since the epoch through days_from_civil.
 */
#include "serve/http_date.hpp"

#include <array>
#include <charconv>

namespace valdrin::serve {

namespace {

constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar (Howard Hinnant).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts February last, so leap days fall at the year's end. Trace of
  // 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, giving 4*146097+135080-719468
  // = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool literal(std::string_view lit) {
    if (!s_.starts_with(lit)) return false;
    s_.remove_prefix(lit.size());
    return true;
  }
  bool number(int digits, int& out) {
    if (s_.size() < static_cast<std::size_t>(digits)) return false;
    // Exactly that many characters must parse: with 2 digits, "6 " fails because from_chars stops
    // before the blank.
    auto [p, ec] = std::from_chars(s_.data(), s_.data() + digits, out);
    if (ec != std::errc() || p != s_.data() + digits) return false;
    s_.remove_prefix(digits);
    return true;
  }
  // asctime pads a one-digit day with a blank.
  bool padded_day(int& out) {
    if (literal(" ")) return number(1, out);
    return number(2, out);
  }
  bool month(int& out) {
    for (std::size_t i = 0; i < kMonths.size(); ++i)
      if (literal(kMonths[i])) {
        out = static_cast<int>(i) + 1;
        return true;
      }
    return false;
  }
  bool time(int& h, int& m, int& s) { return number(2, h) && literal(":") && number(2, m) && literal(":") && number(2, s); }
  bool skip_until(char c) {
    const auto p = s_.find(c);
    if (p == std::string_view::npos) return false;
    // Everything up to and including c is dropped, which is how the weekday name is skipped
    // without being checked.
    s_.remove_prefix(p + 1);
    return true;
  }
  bool done() const { return s_.empty(); }

 private:
  std::string_view s_;
};

std::optional<std::time_t> to_time(int year, int mon, int day, int h, int m, int s) {
  // Only these bounds are checked; the day is tested against 31 whatever the month, and seconds
  // may reach 60.
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || h > 23 || m > 59 || s > 60) return std::nullopt;
  return static_cast<std::time_t>(days_from_civil(year, mon, day) * 86400 + h * 3600 + m * 60 + s);
}

}  // namespace

std::string format_http_date(std::time_t t) {
  std::tm tm{};
  // gmtime_r gives UTC fields, so the text ends in GMT whatever the local time zone.
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday].data(), tm.tm_mday,
                kMonths[tm.tm_mon].data(), tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  int year = 0, mon = 0, day = 0, h = 0, m = 0, s = 0;
  {  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
    Reader r(text);
    if (r.skip_until(',') && r.literal(" ") && r.number(2, day) && r.literal(" ") && r.month(mon) && r.literal(" ") &&
        r.number(4, year) && r.literal(" ") && r.time(h, m, s) && r.literal(" GMT") && r.done())
      return to_time(year, mon, day, h, m, s);
  }
  {  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT; a two-digit year is taken as 19xx/20xx
    Reader r(text);
    if (r.skip_until(',') && r.literal(" ") && r.number(2, day) && r.literal("-") && r.month(mon) && r.literal("-") &&
        r.number(2, year) && r.literal(" ") && r.time(h, m, s) && r.literal(" GMT") && r.done())
      return to_time(year < 70 ? 2000 + year : 1900 + year, mon, day, h, m, s);
  }
  {  // asctime: Sun Nov  6 08:49:37 1994
    Reader r(text);
    // skip_until(' ') drops the weekday, and padded_day reads either " 6" or "16".
    if (r.skip_until(' ') && r.month(mon) && r.literal(" ") && r.padded_day(day) && r.literal(" ") && r.time(h, m, s) &&
        r.literal(" ") && r.number(4, year) && r.done())
      return to_time(year, mon, day, h, m, s);
  }
  return std::nullopt;
}

}  // namespace valdrin::serve
