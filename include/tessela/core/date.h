// Local civil date and time at second resolution, years 100 to 9999.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/export.h"

namespace tessela {

struct TESSELA_API Date {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;

  // Throws Failure 5 when the fields form no valid date or time.
  static Date make(int y, int m, int d, int hh = 0, int mi = 0, int ss = 0);
  static bool valid(int y, int m, int d, int hh = 0, int mi = 0, int ss = 0);
  static int days_in_month(int y, int m);
  static bool leap(int y);

  // Days since 1970-01-01 (may be negative), and back.
  std::int64_t days() const;
  static Date from_days(std::int64_t days);
  // 0 = Sunday ... 6 = Saturday.
  int weekday() const;
  Date add_days(std::int64_t n) const;
  Date date_only() const { return {year, month, day, 0, 0, 0}; }
  bool has_time() const { return hour || minute || second; }

  // Parses dd/mm/yyyy[ HH:MM[:SS]] (d/m also accepted) or yyyy-mm-dd[( |T)HH:MM[:SS]].
  static std::optional<Date> parse(std::string_view s);
  // "yyyy-mm-dd HH:MM:SS", the stored form.
  std::string iso() const;

  auto operator<=>(const Date&) const = default;
};

// The clock of the system; tests fix it.
namespace clock {
TESSELA_API Date now();
TESSELA_API void fix(std::optional<Date> at);  // empty = real time again
TESSELA_API std::optional<Date> fixed();       // the time fixed, empty while the clock is real
}  // namespace clock

}  // namespace tessela
