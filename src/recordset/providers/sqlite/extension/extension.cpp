// A loadable SQLite module: the SQLite ODBC driver loads it (LoadExt=) into its own
// connection, so that statements the SQLite generator writes find their tessela_*
// functions there too. The driver links the system libsqlite3 that this library uses, so the
// functions are registered with the same library's calls.
//
// The dialect functions come from the library through its C entry point, never from a copy
// of their own: the copy would read a clock of its own, not the one the process fixed.
#include <sqlite3.h>

#include <string>

#include "capi/sqlite_module.h"

namespace {

// tessela_columns(sql): for each result column of the statement's first part, a line
// "table<TAB>column" naming the base column it reads, or "<TAB>" for an expression; NULL when
// the text does not compile. The SQLite driver reports a column's label as its base column.
void columns(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const unsigned char* sql = sqlite3_value_text(argv[0]);
  if (!sql) return sqlite3_result_null(ctx);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(sqlite3_context_db_handle(ctx), reinterpret_cast<const char*>(sql), -1,
                         &st, nullptr) != SQLITE_OK ||
      !st) {
    sqlite3_finalize(st);
    return sqlite3_result_null(ctx);
  }
  std::string out;
  for (int i = 0; i < sqlite3_column_count(st); ++i) {
    const char* table = sqlite3_column_table_name(st, i);
    const char* origin = sqlite3_column_origin_name(st, i);
    if (table && origin)
      out.append(table).append("\t").append(origin);
    else
      out += "\t";
    out += "\n";
  }
  sqlite3_finalize(st);
  sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

}  // namespace

extern "C" int sqlite3_extension_init(sqlite3* db, char** error, const sqlite3_api_routines*) {
  if (int rc = tessela_sqlite_functions(db, error); rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "tessela_columns", 1, SQLITE_UTF8, nullptr, columns,
                                    nullptr, nullptr, nullptr);
}
