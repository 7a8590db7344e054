/*
 * Registers the dialect functions on a connection and turns exceptions into SQLITE_ERROR, so none
 * crosses the C boundary.
 */
#include "capi/sqlite_module.h"

#include "core/failure.h"
#include "recordset/dialects/sqlite_functions.h"

extern "C" int tessela_sqlite_functions(sqlite3* db, char** error) {
  try {
    tessela::rs::sqlite::register_dialect_functions(db);
    return SQLITE_OK;
  } catch (...) {
    if (error) *error = sqlite3_mprintf("%s", tessela::current_failure().description().c_str());
    return SQLITE_ERROR;
  }
}
