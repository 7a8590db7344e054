// The PostgreSQL generator: a parsed statement of the SQL Server dialect in PostgreSQL's, on
// built-in functions only. docs/sql-dialect.md lists what it writes and what it refuses.
#pragma once
#include <string>
#include <vector>

#include "recordset/dialects/ast.h"

namespace tessela::rs::dialect {

struct Lift;

// Throws Unsupported for what PostgreSQL does not carry.
// With `lifts`, the numbers it compares come out as markers (Generator::run).
std::string generate_postgresql(const Script& script, std::vector<Lift>* lifts = nullptr);

}  // namespace tessela::rs::dialect
