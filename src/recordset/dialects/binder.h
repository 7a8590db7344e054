// The binder: every expression of a parsed statement typed as SQL Server types it, from the
// engine's catalog (the declared types of the tables' columns) and SQL Server's data-type
// precedence, so that the generators write SQL Server's meaning (`+` between texts joins them,
// a text met by a number is converted to it, a text met by a date-time is read as one, a
// date-time plus a number counts days). What the binder cannot type stays kUnknown and is
// written as it was before typing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "recordset/dialects/ast.h"

namespace tessela::rs::dialect {

// The declared columns of the engine's tables, as far as it knows them.
class Catalog {
 public:
  struct Column {
    std::string name;
    ValueType type = ValueType::kUnknown;
    int decimals = -1;  // as declared_decimals gives them
  };
  virtual ~Catalog() = default;
  // The columns of the table `name` (as written, without schema), null when there is none.
  virtual const std::vector<Column>* columns(std::string_view name) = 0;
  // Moves whenever what columns() answers may have changed, and differs between catalogs: a
  // translation made with one generation serves only that generation.
  virtual std::uint64_t generation() = 0;
};

// The decimals SQL Server writes when a value of the declared type `declared` ("decimal(10, 2)",
// "NUMERIC(5,1)", "money") is converted to text: a DECIMAL or NUMERIC's scale, 2 for MONEY and
// SMALLMONEY (their style 0); -1 for any other type, and for DECIMAL without a precision.
int declared_decimals(std::string_view declared);

// Fills value_type (and a column's decimals) in the script's expressions; `catalog` may be null
// (columns unknown).
void bind(Script& script, Catalog* catalog);

// The date-time a literal of `type` (kDateTime: datetime, smalldatetime; kDateTime2: date,
// datetime2) holds in a Portuguese session (DATEFORMAT dmy): dd/mm/yyyy[ hh:mm[:ss]] day first
// (dots or dashes for the slashes too);
// yyyy-mm-dd[ hh:mm[:ss]] year-day-month for datetime, ISO otherwise; yyyymmdd and
// yyyy-mm-ddThh:mm:ss the same for every type; a blank text is 1900-01-01. Empty when it is none
// of those forms.
std::optional<Date> read_datetime_literal(std::string_view text, ValueType type);

// True where a literal that read_datetime_literal does not read is surely no date for SQL
// Server either: no digits, or nothing but digits and separators (SQL Server also reads month
// names, which are refused instead). Such a literal fails as SQL Server fails it.
bool surely_no_date(std::string_view text);

// SQL Server's failure for a text met by a date-time that holds none.
[[noreturn]] void date_conversion_failed();

}  // namespace tessela::rs::dialect
