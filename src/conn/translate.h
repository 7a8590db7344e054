// Textual rewrite of SQL Server statements into the Oracle dialect.
#pragma once
#include <string>
#include <string_view>

namespace tessela {

// Rewrites `statement` in place from the SQL Server dialect into the Oracle one: outer joins
// "=*" and "*=" become "(+)" joins, string concatenations become "||", the date, conversion and
// null functions become their Oracle forms, and LEFT becomes SubStr. The rewrite is purely
// textual (no parsing, string literals included); once a function form is rewritten the whole
// statement is in upper case. Positions count characters, never bytes.
//
// Throws Failure 5 "Argumento inválido" for "=*" at the very start, an "order by" or "group by"
// boundary before a "*=", a function form without its closing text, or a LEFT( with no comma
// after it; throws Failure 6 "Estouro" when a function form is about to be rewritten in a
// statement longer than 32767 characters. Either way `statement` keeps the rewriting done before
// the failure (a function form missing its closing text leaves the statement upper-cased).
void translate_to_oracle(std::string& statement);

// The text rule of traduzsql: a `server` of exactly "SQLSERVER" leaves `statement` alone; any
// other value (the "Oracle" that RunSQL passes, "sqlserver", "") runs translate_to_oracle.
// Throws only what translate_to_oracle throws (or std::bad_alloc), `statement` then holding the
// partial rewrite; CConn::traduzsql is this call inside its error path, with the caller's own
// variable as `statement`, so that the variable keeps the partial rewrite too.
void translate_sql(std::string& statement, std::string_view server);

}  // namespace tessela
