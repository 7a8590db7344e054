// The functions the SQLite generator (sqlite.h) calls where SQLite has none with SQL Server's
// meaning, registered on every SQLite connection: natively by the provider, and through the
// SQLite ODBC driver by the module it loads (providers/sqlite/extension).
//
//   tessela_getdate()       local time from the system clock (tessela::clock, which tests fix)
//                           as 'YYYY-MM-DD HH:MM:SS'
//   tessela_substring(x, p, n)
//                           characters p .. p+n-1 counted from 1; a p below 1 shortens the run
//                           (it never counts from the end, as SQLite's substr would); a
//                           negative n fails
//   tessela_space(n)        n blanks; NULL for a negative n
//   tessela_right(x, n), tessela_replicate(x, n), tessela_charindex(a, b[, start])
//                           as SQL Server's RIGHT, REPLICATE and CHARINDEX, in characters
//                           (CHARINDEX ignoring letter case)
//   tessela_upper(x), tessela_lower(x)
//                           every letter mapped (ç, ã ...), whatever the process locale
//   tessela_replace(x, from, to)
//                           as SQL Server's REPLACE: `from` found with letter case ignored
//   tessela_like(x, pattern[, escape])
//                           1 or 0 as SQL Server's LIKE: %, _, [abc], [a-f], [^0-9], letter
//                           case ignored, accents counted, ranges read in the collation's
//                           order ([a-c] takes 'á'); trailing blanks count
//   tessela_datepart('hour', x) ...
//                           the field as an integer, x read as tessela_datetime reads it
//   tessela_dateadd(part, n, d), tessela_datediff(part, a, b)
//                           as SQL Server's DATEADD (the day kept or the month's last) and
//                           DATEDIFF (boundaries crossed; weeks from Sunday)
//   tessela_int(x), tessela_smallint(x), tessela_bigint(x)
//                           a fraction is cut toward zero; a text must be a whole number
//                           (blanks around allowed; a blank text is 0, as on SQL Server); any
//                           other text fails "Conversion failed when converting the varchar
//                           value 'abc' to data type int." (SQLite's CAST would quietly give
//                           0), a value out of range fails too
//   tessela_float(x), tessela_real(x), tessela_money(x)
//                           likewise for decimal numbers written with "." (an exponent only for
//                           FLOAT and REAL; MONEY keeps 4 decimals, REAL single precision)
//   tessela_datetime(x)     the stored form 'YYYY-MM-DD HH:MM:SS' of text dd/mm/yyyy[ hh:mm[:ss]],
//                           yyyy-mm-dd[ hh:mm[:ss[.fff]]] or yyyymmdd (the forms never overlap);
//                           a number counts days from 1900-01-01; other text fails "Conversion
//                           failed when converting date and/or time from character string."
//   tessela_divisor(x)      x, where the divisor of / or % is no literal other than 0; a zero
//                           fails "Divide by zero error encountered." (SQLite gives NULL)
//   tessela_ident_current(table)
//                           the last identity AUTOINCREMENT gave the table, which SQLite keeps
//                           after the row is deleted (SQL Server never gives it again); NULL
//                           for a table without AUTOINCREMENT
//   tessela_char(x, n[, style[, padded[, decimals]]])
//                           the text of x cut to n characters (-1: no limit); `padded` (CHAR,
//                           NCHAR) fills it with blanks to n, which kCollation ignores in
//                           comparisons as SQL Server does; with `decimals` (0 or more) a
//                           number is written with that many, as a DECIMAL(p, s) column's
//                           values are ('80.50'). With a style (0: none) a stored date
//                           'yyyy-mm-dd[ hh:mm:ss]' is written 103 dd/mm/yyyy, 108 hh:mm:ss,
//                           112 yyyymmdd, 120 yyyy-mm-dd hh:mm:ss; any other value ignores the
//                           style, as SQL Server does for text
#pragma once
#include "recordset/providers/provider.h"

struct sqlite3;

namespace tessela::rs::sqlite {

// Transactions begin IMMEDIATE: the write lock is taken first, so two connections never read
// the same counter before either writes it (the stored procedures' emulation relies on it).
inline constexpr TransactionTexts kTransactionTexts{.begin = "BEGIN IMMEDIATE"};

// SQL Server's case-insensitive, accent-sensitive collation (Latin1_General_CI_AS): 'É' = 'é',
// 'é' <> 'e', trailing blanks ignored; letters in alphabetical order with an accented letter
// right after its base letter ('e' < 'é' < 'f'). The schema declares its text columns with
// it, so their indexes and UNIQUE keys follow it too.
inline constexpr const char* kCollation = "TESSELA_CI_AS";

// Registers on `db` the tessela_* functions above and kCollation. Call once per connection, before
// the first statement; throws Failure (dberr::kOther, SQLite's text) when SQLite refuses.
void register_dialect_functions(sqlite3* db);

}  // namespace tessela::rs::sqlite
