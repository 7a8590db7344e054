// The PostgreSQL dialect adapter of the ODBC provider: statements in the SQL Server dialect
// rewritten, token by token, into PostgreSQL's. String literals, quoted names and comments are
// never changed; letter case of the SQL Server forms is ignored; anything not listed passes
// unchanged. Only built-in functions are used, so nothing has to be created on the server.
//
//   ISNULL(a, b)            COALESCE(a, b)
//   LEN(x)                  length(rtrim(CAST(x AS text))): trailing blanks not counted
//   GETDATE()               LOCALTIMESTAMP(0)
//   @@IDENTITY, SCOPE_IDENTITY()
//                           lastval(): the session's last identity (fails before any insert)
//   SPACE(n)                repeat(' ', n)
//   DATEPART(part, x)       CAST(EXTRACT(hour FROM CAST(x AS timestamp)) AS integer) ...; the
//                           parts as for SQLite (YY gives the whole year)
//   CONVERT(INT|INTEGER|SMALLINT|BIGINT, x)
//                           CAST(x AS integer|smallint|bigint): a text that is no number fails,
//                           as on SQL Server (but a fraction rounds instead of being cut, and a
//                           blank text fails instead of giving 0)
//   CONVERT(FLOAT|REAL|MONEY, x)
//                           CAST(x AS double precision|real|numeric(19,4))
//   CONVERT(DATETIME, x, 103)
//                           CAST(to_timestamp(x, 'DD/MM/YYYY HH24:MI:SS') AS timestamp(0)): a
//                           dd/mm/yyyy[ hh:mi[:ss]] text
//   CONVERT(DATETIME, x[, 113|120|121])
//                           CAST(x AS timestamp(0)): a timestamp or an ISO text
//   CONVERT(CHAR|VARCHAR|NCHAR|NVARCHAR[(n|MAX)], x)
//                           CAST(x AS varchar(n)), n 30 when not written, text for MAX; never
//                           padded, as on SQLite
//   CONVERT(CHAR...(n), x, 103|108|112|120)
//                           CAST(to_char(x, 'DD/MM/YYYY'|'HH24:MI:SS'|'YYYYMMDD'|
//                           'YYYY-MM-DD HH24:MI:SS') AS varchar(n)): x a timestamp
//   SELECT [DISTINCT] TOP n ...
//                           SELECT ... LIMIT n (see recordset/dialect_rewrite.h)
//   x [NOT] LIKE '%[^0-9]%' x !~ '^.*[^0-9].*$' (LIKE ~): a pattern literal holding a [class]
//                           (PostgreSQL's LIKE has none) as an anchored regular expression, as
//                           case-sensitive as LIKE is here (see recordset/dialect_rewrite.h)
//   set language x          SELECT 1 WHERE 1 = 0
//   a + ' ' + b             a || ' ' || b, under the rule of recordset/dialect_rewrite.h
//
// Passed unchanged: SUBSTRING and LEFT (PostgreSQL has both, with SQL Server's positions), the
// ODBC escapes { d '...' } and { ts '...' } (psqlODBC rewrites them itself), N'...'. Not mapped:
// [bracketed] names (PostgreSQL refuses them; the case folding of a quoted name would differ
// anyway), and LIKE keeps PostgreSQL's case-sensitive comparison.
#pragma once
#include <string>
#include <string_view>

namespace tessela::rs::odbc {

// SQL Server dialect text to PostgreSQL text, by the table above. Pure; never fails.
std::string rewrite_for_postgresql(std::string_view sql);

}  // namespace tessela::rs::odbc
