/*
 * Passes statement text through as a copy and registers no functions.
 */
#include "recordset/providers/sqlite/dialect.h"

namespace tessela::rs::sqlite {

std::string rewrite_for_sqlite(std::string_view sql) { return std::string(sql); }

void register_dialect_functions(sqlite3*) {}

}  // namespace tessela::rs::sqlite
