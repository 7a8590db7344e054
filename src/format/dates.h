// Dates as the fixed texts of pages, programs and SQL statements, and month bounds.
// None of these holds state; failures are thrown as Failure.
#pragma once
#include <cstdint>
#include <string>

#include "core/date.h"

namespace tessela::format {

// Today as dd/mm/year (year without leading zeros), followed by a blank and the time of day in
// the regional long-time form when DATAEHORA is true. Cannot fail.
std::string DataAgora(bool DATAEHORA = true);

// A count of minutes as hours:minutes ("2:05"); leaves the minutes left over in Minuto. A
// negative count is not reduced ("0:0-5"). From 32768 hours on it throws Failure 6, with
// Minuto already reduced by 32767 hours.
std::string Minuto_hora(std::int32_t& Minuto);

// dd/mm/yyyy hh:mm:ss, or dd/mm/yyyy when DATAEHORA is false; SplitDate changes nothing.
// Cannot fail.
std::string PrepData(const Date& DATAPARACONVERTER, bool DATAEHORA = true, bool SplitDate = false);

// Midnight of the last day of month Mes of year Ano when MaiorDiadoMes is true, else of the
// 1st. Years 0 to 29 are read as 2000 to 2029 and 30 to 99 as 1930 to 1999; 100 to 9999 stand
// as given. Throws Failure 5 "O mês informado não é valido" for a month outside 1..12, then
// Failure 5 "Argumento inválido" for any other year.
Date PrepDataSemDia(std::int16_t Mes, std::int16_t Ano, bool MaiorDiadoMes);

// The ODBC escape "{ ts 'yyyy-mm-dd hh:mm:ss' }", or "{ d 'yyyy-mm-dd' }" when DATAEHORA is
// false. Cannot fail.
std::string PrepData_SQL(const Date& DATAPARACONVERTER, bool DATAEHORA = true);

// Characters 7-10, "-", 4-5, "-", 1-2 of a 10-character text (dd/mm/yyyy to yyyy-mm-dd);
// empty text for any other length. Nothing is checked for being a digit. Cannot fail.
std::string DataUniversal(const std::string& sData);

}  // namespace tessela::format
