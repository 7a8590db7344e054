/*
 * Builds fixed Portuguese date and time text from zero-padded fields, independent of the process
 * locale.
 */
#include "core/regional.h"

#include <fmt/format.h>

#include "core/failure.h"

namespace tessela::regional {

std::string short_date(const Date& d) {
  return fmt::format("{:02}/{:02}/{:04}", d.day, d.month, d.year);
}

std::string long_time(const Date& d) {
  return fmt::format("{:02}:{:02}:{:02}", d.hour, d.minute, d.second);
}

std::string date_time(const Date& d) { return short_date(d) + " " + long_time(d); }

const char* month_name(int month) {
  static const char* const kNames[] = {"janeiro", "fevereiro", "março",    "abril",
                                       "maio",    "junho",     "julho",    "agosto",
                                       "setembro", "outubro",  "novembro", "dezembro"};
  // The range is tested before the month becomes a zero-based index, so 0 or 13 throws instead of
  // reading outside the table.
  if (month < 1 || month > 12) throw Failure::InvalidArgument();
  return kNames[month - 1];
}

}  // namespace tessela::regional
