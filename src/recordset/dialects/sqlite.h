// The SQLite generator: a parsed statement of the SQL Server dialect in SQLite's, on SQLite's
// own functions and the tessela_* helpers that register_dialect_functions adds to every
// connection. docs/sql-dialect.md lists what it writes and what it refuses.
#pragma once
#include <string>
#include <vector>

#include "recordset/dialects/ast.h"

namespace tessela::rs::dialect {

struct Lift;

// Throws Unsupported for what SQLite does not carry.
// With `lifts`, the numbers it compares come out as markers (Generator::run).
std::string generate_sqlite(const Script& script, std::vector<Lift>* lifts = nullptr);

}  // namespace tessela::rs::dialect
