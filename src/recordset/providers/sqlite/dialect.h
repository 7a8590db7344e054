// The SQLite dialect adapter. Every statement of the system is written in the SQL Server
// dialect; the SQLite provider (native, or SQLite behind its ODBC driver) runs it after this
// token-aware rewrite. String literals, quoted names and comments are never changed; letter
// case of the SQL Server forms is ignored; anything not listed passes unchanged.
//
//   ISNULL(a, b)            ifnull(a, b): a when it is not NULL, else b
//   LEN(x)                  length(rtrim(x, ' ')): characters, trailing blanks not counted
//   GETDATE()               tessela_getdate(): local time from the system clock (tessela::clock,
//                           which tests fix) as 'YYYY-MM-DD HH:MM:SS'
//   @@IDENTITY, SCOPE_IDENTITY()
//                           last_insert_rowid(): the connection's last inserted identity
//                           (0, not NULL, before any insert)
//   SUBSTRING(x, p, n)      tessela_substring(x, p, n): characters p .. p+n-1 counted from 1; a
//                           p below 1 shortens the run (it never counts from the end, as
//                           SQLite's substr would); a negative n fails
//   LEFT(x, n)              tessela_substring(x, 1, n)
//   SPACE(n)                tessela_space(n): n blanks; NULL for a negative n
//   DATEPART(part, x)       tessela_datepart('hour', x) ...: the field as an integer, x read as
//                           CONVERT(DATETIME, x) reads it; YY and YYYY give the whole year.
//                           Parts: YY YYYY YEAR, MM M MONTH, DD D DAY, HH HOUR, MI N MINUTE,
//                           SS S SECOND
//   CONVERT(INT|INTEGER|SMALLINT|BIGINT, x)
//                           tessela_int(x), tessela_smallint(x), tessela_bigint(x): a fraction
//                           is cut toward zero; a text must be a whole number (blanks around
//                           allowed; a blank text is 0, as on SQL Server); any other text fails
//                           "Conversion failed when converting the varchar value 'abc' to data
//                           type int." (SQLite's CAST would quietly give 0), a value out of
//                           range fails too
//   CONVERT(FLOAT|REAL|MONEY, x)
//                           tessela_float(x), tessela_real(x), tessela_money(x): likewise for
//                           decimal numbers written with "." (an exponent only for FLOAT and
//                           REAL; MONEY keeps 4 decimals, REAL single precision)
//   CONVERT(DATETIME, x[, 103|113|120|121])
//                           tessela_datetime(x): the stored form 'YYYY-MM-DD HH:MM:SS' of text
//                           dd/mm/yyyy[ hh:mm[:ss]], yyyy-mm-dd[ hh:mm[:ss[.fff]]] or yyyymmdd,
//                           whatever the style (the forms never overlap); a number counts days
//                           from 1900-01-01; other text fails "Conversion failed when converting
//                           date and/or time from character string."
//   CONVERT(CHAR|VARCHAR|NCHAR|NVARCHAR[(n|MAX)], x[, 103|108|112|120])
//                           tessela_char(x, n[, style]): the text of x cut to n characters (30
//                           when n is not written), never padded (SQLite compares trailing
//                           blanks, SQL Server ignores them, so padding would break equality).
//                           With a style a stored date 'yyyy-mm-dd[ hh:mm:ss]' is written
//                           103 dd/mm/yyyy, 108 hh:mm:ss, 112 yyyymmdd, 120 yyyy-mm-dd hh:mm:ss;
//                           any other value ignores the style, as SQL Server does for text
//   SELECT [DISTINCT] TOP n ...
//                           SELECT ... LIMIT n (see recordset/dialect_rewrite.h)
//   { d 'yyyy-mm-dd' }      'yyyy-mm-dd 00:00:00', and { ts 'yyyy-mm-dd hh:mm:ss[.fff]' }
//                           'yyyy-mm-dd hh:mm:ss': the stored form, so that comparisons with
//                           date columns hold (an escape holding no such date stays as written)
//   x [NOT] LIKE '%[^0-9]%' x [NOT] GLOB '*[^0-9]*': a pattern literal holding a [class] (SQLite's
//                           LIKE has none), ASCII letters matched in both cases as LIKE does
//                           (see recordset/dialect_rewrite.h)
//   N'...'                  '...'
//   set language x          SELECT 1 WHERE 1 = 0 (a statement of its own; no rows)
//   a + ' ' + b             a || ' ' || b, under the rule of recordset/dialect_rewrite.h
//
// Forms not listed are left as written, and SQLite refuses those that it does not know (an
// unsupported CONVERT type or style, TOP n PERCENT, TOP (?), {fn ...}, {t '...'}), so they fail
// clearly instead of running with another meaning.
#pragma once
#include <string>
#include <string_view>

#include "recordset/providers/provider.h"

struct sqlite3;

namespace tessela::rs::sqlite {

// Transactions begin IMMEDIATE: the write lock is taken first, so two connections never read
// the same counter before either writes it (the stored procedures' emulation relies on it).
inline constexpr TransactionTexts kTransactionTexts{.begin = "BEGIN IMMEDIATE"};

// SQL Server dialect text to SQLite text, by the table above. Pure; never fails.
std::string rewrite_for_sqlite(std::string_view sql);

// Registers on `db` the tessela_* functions the rewritten text calls. Call once per connection,
// before the first statement; throws Failure (dberr::kOther, SQLite's text) when SQLite refuses.
void register_dialect_functions(sqlite3* db);

}  // namespace tessela::rs::sqlite
