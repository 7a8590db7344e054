// The host's regional forms, fixed for the whole system (Brazilian Portuguese).
#pragma once
#include <string>

#include "core/date.h"

namespace tessela::regional {

std::string short_date(const Date& d);   // dd/mm/yyyy
std::string long_time(const Date& d);    // HH:MM:SS, 24 hours
std::string date_time(const Date& d);    // short date, a blank, long time
const char* month_name(int month);       // "janeiro" ... "dezembro"; Failure 5 outside 1..12

}  // namespace tessela::regional
