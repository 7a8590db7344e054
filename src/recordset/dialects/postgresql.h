// The PostgreSQL generator: a parsed statement of the SQL Server dialect in PostgreSQL's, on
// built-in functions only. docs/sql-dialect.md lists what it writes and what it refuses.
#pragma once
#include <string>

#include "recordset/dialects/ast.h"

namespace tessela::rs::dialect {

// Throws Unsupported for what PostgreSQL does not carry.
std::string generate_postgresql(const Script& script);

}  // namespace tessela::rs::dialect
