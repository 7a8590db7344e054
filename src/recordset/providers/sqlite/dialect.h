// The SQL Server dialect on SQLite: statements arrive written for SQL Server and are
// rewritten before they are compiled. (Temporary passthrough until the real rewrite lands.)
#pragma once
#include <string>
#include <string_view>

struct sqlite3;

namespace tessela::rs::sqlite {

// The statement rewritten for SQLite; text it does not know passes unchanged.
std::string rewrite_for_sqlite(std::string_view sql);

// Registers on db the SQL functions the rewritten statements call.
void register_dialect_functions(sqlite3* db);

}  // namespace tessela::rs::sqlite
