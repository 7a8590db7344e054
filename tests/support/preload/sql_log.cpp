// Preloaded (LD_PRELOAD) into a `tessela` process by the hostile-input tests. With
// TESSELA_SQL_LOG set, every SQLite connection the process opens on a file appends to
// FILE.sql.log each statement it runs, as SQLite prepared it (values bound to markers are no
// part of it), and each schema change or attachment its statements ask for. Records:
// "S <length>\n<text>\n" for a statement, "A <length>\n<code> <name> <name>\n" for an action.
#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// The log of each connection (kept for the life of the process).
std::map<const void*, std::string>& logs() {
  static std::map<const void*, std::string> m;
  return m;
}

void record(const void* db, char kind, const std::string& text) {
  const std::string& path = logs()[db];
  if (FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fprintf(f, "%c %zu\n", kind, text.size());
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

int on_statement(unsigned type, void* db, void* statement, void* text) {
  if (type != SQLITE_TRACE_STMT) return 0;
  const char* sql = static_cast<const char*>(text);
  // Statements run by triggers come as "-- trigger name" comments; the text is the statement.
  if (sql && std::strncmp(sql, "--", 2) != 0) record(db, 'S', sql);
  else record(db, 'S', sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
  return 0;
}

int on_action(void* db, int action, const char* a, const char* b, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH: case SQLITE_DETACH: case SQLITE_ALTER_TABLE:
    case SQLITE_CREATE_INDEX: case SQLITE_CREATE_TABLE: case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW: case SQLITE_CREATE_TEMP_TABLE: case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TRIGGER: case SQLITE_CREATE_TEMP_VIEW: case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_INDEX: case SQLITE_DROP_TABLE: case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW: case SQLITE_DROP_TEMP_TABLE: case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TRIGGER: case SQLITE_DROP_TEMP_VIEW: case SQLITE_DROP_VTABLE:
      record(db, 'A', std::to_string(action) + " " + (a ? a : "") + " " + (b ? b : ""));
      break;
    default: break;
  }
  return SQLITE_OK;
}

}  // namespace

extern "C" int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
  using Open = int (*)(const char*, sqlite3**, int, const char*);
  static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "sqlite3_open_v2"));
  int rc = real(filename, db, flags, vfs);
  if (rc == SQLITE_OK && std::getenv("TESSELA_SQL_LOG") && filename && *filename &&
      std::strcmp(filename, ":memory:") != 0) {
    logs()[*db] = std::string(filename) + ".sql.log";
    sqlite3_trace_v2(*db, SQLITE_TRACE_STMT, on_statement, *db);
    sqlite3_set_authorizer(*db, on_action, *db);
  }
  return rc;
}
