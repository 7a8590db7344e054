// The PostgreSQL generator: a parsed statement of the SQL Server dialect in PostgreSQL's, on
// built-in functions only. docs/sql-dialect.md lists what it writes and what it refuses.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "recordset/dialects/ast.h"

namespace tessela::rs::dialect {

struct Lift;

// The session setting that holds the tests' fixed clock (clock::fix) as "yyyy-mm-dd HH:MM:SS":
// GETDATE() reads it, and is the server's own time while it is unset or empty.
inline constexpr std::string_view kClockSetting = "tessela.now";

// Throws Unsupported for what PostgreSQL does not carry.
// With `lifts`, the numbers it compares come out as markers (Generator::run).
std::string generate_postgresql(const Script& script, std::vector<Lift>* lifts = nullptr);

}  // namespace tessela::rs::dialect
