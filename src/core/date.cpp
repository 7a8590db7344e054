/*
 * Converts between calendar fields, day counts and text, and supplies the current time. Date
 * arithmetic goes through a single day number with 1970-01-01 as 0: days() produces it,
 * from_days() inverts it, and weekday() and add_days() build on the pair. Text enters through
 * parse(), which fills the fields and then applies the same valid() test as make(), but reports
 * failure as nullopt where make() throws. The clock functions share a mutex-guarded override that
 * replaces the system time while it is set.
 */
#include "core/date.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <ctime>
#include <mutex>

#include "core/failure.h"

namespace tessela {

bool Date::leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int Date::days_in_month(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month out of range has 0 days, so no day number can pass for it.
  if (m < 1 || m > 12) return 0;
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

bool Date::valid(int y, int m, int d, int hh, int mi, int ss) {
  return y >= 100 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m) &&
         hh >= 0 && hh < 24 && mi >= 0 && mi < 60 && ss >= 0 && ss < 60;
}

Date Date::make(int y, int m, int d, int hh, int mi, int ss) {
  if (!valid(y, m, d, hh, mi, ss)) throw Failure::InvalidArgument();
  return {y, m, d, hh, mi, ss};
}

// Howard Hinnant's civil-from-days algorithms.
std::int64_t Date::days() const {
  // The year is counted from March, so the leap day falls at its end and month lengths need no
  // leap test. January and February belong to the year before.
  int y = year - (month <= 2);
  // Division truncates toward zero; subtracting 399 first makes negative years round down, which
  // keeps yoe within 0..399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: y is 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
  // 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Date Date::from_days(std::int64_t z) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The terms in doe remove the leap days accumulated so far, so that dividing by 365 does not
  // slip into the next year near a year's end.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February, which the next year
  // adjustment moves forward by one.
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  Date r;
  r.year = static_cast<int>(y + (m <= 2));
  r.month = static_cast<int>(m);
  r.day = static_cast<int>(d);
  return r;
}

int Date::weekday() const {
  std::int64_t d = days();
  // The remainder may be negative, hence the + 7. Sunday is 0: day 0 gives 4, and day -1 gives (-1
  // + 11) % 7 = 3, a Wednesday.
  return static_cast<int>(((d % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

Date Date::add_days(std::int64_t n) const {
  Date r = from_days(days() + n);
  // from_days() knows only the calendar day, so the time of day is carried over by hand.
  r.hour = hour;
  r.minute = minute;
  r.second = second;
  return r;
}

namespace {

bool read_int(std::string_view s, std::size_t& i, int& out, std::size_t min_digits,
              std::size_t max_digits) {
  std::size_t start = i;
  while (i < s.size() && i - start < max_digits && s[i] >= '0' && s[i] <= '9') ++i;
  // On failure i may already have moved, so a caller must give up rather than try another form
  // from there. Callers ask for at most four digits, which keeps the conversion within int.
  if (i - start < min_digits) return false;
  std::from_chars(s.data() + start, s.data() + i, out);
  return true;
}

bool read_time(std::string_view s, std::size_t& i, Date& d) {
  if (!read_int(s, i, d.hour, 1, 2) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!read_int(s, i, d.minute, 2, 2)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!read_int(s, i, d.second, 2, 2)) return false;
  }
  // Seconds are optional: without them d.second keeps the 0 that parse() stored beforehand.
  return true;
}

}  // namespace

std::optional<Date> Date::parse(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  Date d;
  d.hour = d.minute = d.second = 0;
  std::size_t i = 0;
  // A first dash at offset 4 selects year-month-day; anything else is tried as day/month/year. It
  // also guarantees that s[4] exists for the unchecked read after the year.
  if (s.size() >= 5 && s.find('-') == 4) {
    if (!read_int(s, i, d.year, 4, 4) || s[i++] != '-' || !read_int(s, i, d.month, 1, 2) ||
        i >= s.size() || s[i++] != '-' || !read_int(s, i, d.day, 1, 2))
      return std::nullopt;
    if (i < s.size()) {
      if (s[i] != ' ' && s[i] != 'T') return std::nullopt;
      ++i;
      if (!read_time(s, i, d)) return std::nullopt;
    }
  } else {
    if (!read_int(s, i, d.day, 1, 2) || i >= s.size() || s[i++] != '/' ||
        !read_int(s, i, d.month, 1, 2) || i >= s.size() || s[i++] != '/' ||
        !read_int(s, i, d.year, 4, 4))
      return std::nullopt;
    if (i < s.size()) {
      if (s[i] != ' ') return std::nullopt;
      ++i;
      if (!read_time(s, i, d)) return std::nullopt;
    }
  }
  // Leftover text is refused here, as are well-formed but impossible dates such as 31/02/2024.
  if (i != s.size() || !valid(d.year, d.month, d.day, d.hour, d.minute, d.second))
    return std::nullopt;
  return d;
}

std::string Date::iso() const {
  // Every write of a date binds this text: its digits are written directly, fmt kept for a
  // field out of its width.
  auto fits = [](int v, int below) { return v >= 0 && v < below; };
  if (!fits(year, 10000) || !fits(month, 100) || !fits(day, 100) || !fits(hour, 100) ||
      !fits(minute, 100) || !fits(second, 100))
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, hour, minute,
                       second);
  std::string out = "0000-00-00 00:00:00";
  auto put = [&](std::size_t at, int v, int digits) {
    // Digits are filled from the right and added to the '0' placeholders, so each position may be
    // written only once.
    for (int i = digits - 1; i >= 0; --i, v /= 10) out[at + static_cast<std::size_t>(i)] += v % 10;
  };
  put(0, year, 4);
  put(5, month, 2);
  put(8, day, 2);
  put(11, hour, 2);
  put(14, minute, 2);
  put(17, second, 2);
  return out;
}

namespace clock {
namespace {
std::mutex g_mu;
std::optional<Date> g_fixed;
std::atomic<bool> g_is_fixed{false};
}  // namespace

Date now() {
  // The flag lets the usual, unfixed case skip the mutex. g_fixed is tested again under the lock
  // because fix() may have cleared it in between.
  if (g_is_fixed.load(std::memory_order_acquire)) {
    std::lock_guard lock(g_mu);
    if (g_fixed) return *g_fixed;
  }
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::optional<Date> fixed() {
  std::lock_guard lock(g_mu);
  return g_fixed;
}

void fix(std::optional<Date> at) {
  std::lock_guard lock(g_mu);
  g_fixed = at;
  g_is_fixed.store(at.has_value(), std::memory_order_release);
}
}  // namespace clock

}  // namespace tessela
