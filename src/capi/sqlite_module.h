// The C entry point behind the loadable SQLite module (providers/sqlite/extension). The module
// holds no copy of the dialect functions: it calls this entry point of whichever image in the
// process holds the library (the shared library, or a program linked with the library's
// internals, which exports this one symbol), so that the functions it registers share that
// image's state, tessela::clock included.
#pragma once
#include <sqlite3.h>

#include "core/export.h"

extern "C" {

// Registers the dialect functions on `db`: SQLITE_OK, or SQLITE_ERROR with *error (when error
// is not NULL) a message the caller frees with sqlite3_free.
TESSELA_API int tessela_sqlite_functions(sqlite3* db, char** error);
}
