/*
 * Turns a date-time text into a Date: eight bare digits are cut up here, and other forms go to
 * Date::parse once a trailing fraction of a second is removed.
 */
#include "recordset/dialects/dates.h"

#include <charconv>

namespace tessela::rs::dialect {

std::optional<Date> parse_sql_datetime(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  auto digits = [](std::string_view d) {
    if (d.empty()) return false;
    for (char c : d)
      if (c < '0' || c > '9') return false;
    return true;
  };
  // "20240305" gives 2024, 3 and 5 at midnight; "20240230" is rejected here without trying
  // Date::parse.
  if (s.size() == 8 && digits(s)) {
    int y = 0, m = 0, d = 0;
    std::from_chars(s.data(), s.data() + 4, y);
    std::from_chars(s.data() + 4, s.data() + 6, m);
    std::from_chars(s.data() + 6, s.data() + 8, d);
    if (!Date::valid(y, m, d)) return std::nullopt;
    return Date{y, m, d, 0, 0, 0};
  }
  // yyyy-mm-ddThh:mm:ss.fff: the fraction goes, dates are kept at second resolution.
  if (s.size() > 20 && s[4] == '-' && s[19] == '.' && digits(s.substr(20))) s = s.substr(0, 19);
  return Date::parse(s);
}

}  // namespace tessela::rs::dialect
