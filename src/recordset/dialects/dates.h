// The date-time texts the dialect reads.
#pragma once
#include <optional>
#include <string_view>

#include "core/date.h"

namespace tessela::rs::dialect {

// The date-time forms SQL Server reads in a Portuguese session: dd/mm/yyyy[ hh:mm[:ss]],
// yyyy-mm-dd[( |T)hh:mm[:ss[.fff]]] (the fraction dropped) and yyyymmdd; blanks around are
// ignored. Empty when the text is none of them or no valid date.
std::optional<Date> parse_sql_datetime(std::string_view text);

}  // namespace tessela::rs::dialect
