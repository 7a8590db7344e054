// Stored procedures over ODBC, in the form each driver supports.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "recordset/providers/odbc/engine.h"

namespace tessela::rs::odbc {

// The call text: PostgreSQL `CALL name(?, ...)` (psqlODBC turns `{call}` into a SELECT,
// which a procedure refuses), elsewhere `{call name(?, ...)}`; with a return value
// `{? = call name(...)}`. Failure dberr::kSyntax when `name` is no procedure name.
std::string call_text(Engine::Kind engine, std::string_view name, std::size_t arguments,
                      bool return_value);

// A text whose named markers (@name) became ?, with the names in marker order.
struct Marked {
  std::string sql;
  std::vector<std::string> names;  // without the @
};

// One statement of a procedure kept in tessela_procedures, as the SQLite driver can run it:
// that driver gives no rows for UPDATE ... RETURNING (nor for INSERT ... RETURNING), so such
// a statement becomes the write and a SELECT of the same columns from the rows it wrote
// (UPDATE: the same WHERE; INSERT: the rowid last inserted), run in one transaction.
struct BodyStatement {
  Marked write;   // runs first
  Marked select;  // empty when the statement gives its own rows (or none)
};

// The statements of a body already in SQLite's dialect. Failure dberr::kOther for a marker
// without a name, and for an UPDATE ... RETURNING whose rows cannot be found again (its WHERE
// reads a column it sets, or it updates FROM other tables).
std::vector<BodyStatement> sqlite_body(std::string_view body, std::string_view procedure);

}  // namespace tessela::rs::odbc
