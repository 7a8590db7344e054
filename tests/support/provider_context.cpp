/*
 * Supplies the databases that provider tests run on: connection strings for SQLite and PostgreSQL,
 * each through ODBC and natively, and a check that skips or fails a test when its server is
 * absent. PostgreSQL tests are kept apart by schemas, which postgresql_schema creates on demand,
 * remembers by folder and has dropped at process exit. The native strings are derived from the
 * ODBC ones, so both routes reach the same schema for the same folder. The schema list and its
 * owning process are guarded by one mutex.
 */
#include "support/provider_context.h"

#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "recordset/trace.h"

namespace tessela::testing {

namespace {
// The project's driver registrations (CommLog off), unless the caller chose others.
const bool kOdbcIni = [] {
  // The final 0 leaves a value already in the environment alone. This runs during static
  // initialization, before any test opens a connection.
  setenv("ODBCSYSINI", TESSELA_SOURCE_DIR "/odbc", 0);
  setenv("ODBCINI", TESSELA_SOURCE_DIR "/odbc/odbc.ini", 0);
  // TESSELA_TRACE=FILE: every statement the tests run goes to FILE (recordset/trace.h).
  if (const char* file = std::getenv("TESSELA_TRACE"); file && *file) rs::trace::set_file(file);
  return true;
}();

std::mutex g_mu;
// Folder -> its schema, in the order made.
std::vector<std::pair<std::string, std::string>>& created_schemas() {
  static std::vector<std::pair<std::string, std::string>> s;
  return s;
}

// Runs one statement with bare ODBC calls: used at exit, when the record-set layer's own
// statics may be gone already.
bool run_raw(const std::string& cs, const std::string& sql) {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT st = nullptr;
  bool ok = false;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  // ODBC wants the version declared before a connection handle is allocated from the environment.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0,
                                     nullptr, SQL_DRIVER_NOPROMPT))) {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
    // SQL_NO_DATA is how ODBC 3 reports a statement that ran but touched no rows, so it counts as
    // success.
    ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ok;
}

pid_t g_owner = 0;  // the process that created the schemas

void drop_schemas() {
  // The text is gathered under the lock and run after releasing it, as one batch on one
  // connection.
  std::string sql;
  {
    std::lock_guard lock(g_mu);
    if (getpid() != g_owner) return;  // a child of fork() leaves its parent's schemas alone
    for (const auto& [folder, s] : created_schemas())
      sql += "DROP SCHEMA IF EXISTS " + s + " CASCADE;";
  }
  if (!sql.empty()) run_raw(postgresql_connection_string(), sql);
}

bool required() {
  const char* r = std::getenv("TESSELA_REQUIRE_PG");
  return r && std::string(r) == "1";
}
}  // namespace

std::string postgresql_connection_string() {
  const char* cs = std::getenv("TESSELA_PG");
  return cs ? cs : "";
}

std::string postgresql_schema(const std::filesystem::path& folder) {
  std::string base = postgresql_connection_string();
  std::string name;
  bool made = false;
  {
    std::lock_guard lock(g_mu);
    // True on the first schema of a process, and again in a forked child that makes its own. The
    // child forgets the inherited list, so its exit does not drop the parent's schemas.
    if (g_owner != getpid()) {
      g_owner = getpid();
      created_schemas().clear();
      // Registered after created_schemas() has been called, so the list is destroyed only after
      // drop_schemas has run. A forked child may have the handler registered twice; IF EXISTS
      // makes the second pass harmless.
      std::atexit(drop_schemas);
    }
    // The same folder gets its schema back, so reopening it finds the same data. An empty folder
    // never matches and gets a new schema each time.
    for (const auto& [f, s] : created_schemas())
      if (!folder.empty() && f == folder.string()) name = s;
    if (name.empty()) {
      // The list only grows within a process, so its size gives an unused suffix: the third schema
      // of process 4242 is tessela_4242_2.
      name = "tessela_" + std::to_string(getpid()) + "_" + std::to_string(created_schemas().size());
      created_schemas().emplace_back(folder.string(), name);
      made = true;
    }
  }
  // The drop comes first because process ids are reused and a schema of that name may be left
  // over. A refusal is recorded as a test failure, but the string is still returned.
  if (made && !run_raw(base, "DROP SCHEMA IF EXISTS " + name + " CASCADE; CREATE SCHEMA " + name)) {
    ADD_FAILURE() << "The PostgreSQL server of TESSELA_PG refused a new schema";
  }
  if (!base.empty() && base.back() != ';') base += ';';
  // The driver runs ConnSettings on connecting, so unqualified table names resolve to this schema.
  return base + "ConnSettings=SET search_path TO " + name + ";";
}

std::string postgresql_fresh_schema() {
  return postgresql_schema({});
}

std::string postgresql_native_string(const std::string& schema) {
  const std::string odbc = postgresql_connection_string();
  std::string out = "Provider=PostgreSQL;";
  // Copies one value under its native name, leaving out absent or empty ones. In "Server=db;" the
  // key ends at 7 and the semicolon is at 9, so 2 characters are taken, giving "Host=db;". A last
  // value without a semicolon runs to the end.
  auto take = [&](const char* odbc_key, const char* key) {
    const std::string k = std::string(odbc_key) + "=";
    auto at = odbc.find(k);
    if (at == std::string::npos) return;
    auto end = odbc.find(';', at);
    std::string v = odbc.substr(at + k.size(),
                                end == std::string::npos ? std::string::npos : end - at - k.size());
    if (!v.empty()) out += std::string(key) + "=" + v + ";";
  };
  take("Server", "Host");
  take("Port", "Port");
  take("Database", "Database");
  take("Uid", "User ID");
  take("Pwd", "Password");
  if (!schema.empty()) out += "options=-c search_path=" + schema + ";";
  return out;
}

std::string postgresql_native_schema(const std::filesystem::path& folder) {
  const std::string odbc = postgresql_schema(folder);
  const std::string marker = "SET search_path TO ";
  // Searching from the end finds the setting that postgresql_schema appended, even if the base
  // string has one of its own. The marker must stay the same as the text written there.
  auto at = odbc.rfind(marker);
  std::string schema = odbc.substr(at + marker.size());
  if (!schema.empty() && schema.back() == ';') schema.pop_back();
  return postgresql_native_string(schema);
}

const std::vector<ProviderContext>& providers() {
  auto available = [] { return std::string(); };
  // Here a procedure is a row of tessela_procedures, so dropping it means deleting that row.
  auto sqlite_drop = [](const std::string& procedure) {
    return "DELETE FROM tessela_procedures WHERE name = '" + procedure + "'";
  };
  auto no_server = [] {
    return postgresql_connection_string().empty()
               ? std::string(
                     "TESSELA_PG is not set: no PostgreSQL server to run on "
                     "(scripts/pg.sh start prints its connection string)")
               : std::string();
  };
  // Built once, but the entries hold functions: no schema is created, and no server setting read,
  // until a test calls them.
  static const std::vector<ProviderContext> k = {
      {"SQLite",
       [](const std::filesystem::path& folder) {
         return "Provider=SQLite;Data Source=" + (folder / "t.db").string();
       },
       available, sqlite_drop},
      {"SQLiteODBC",
       [](const std::filesystem::path& folder) {
         return "Driver={SQLite3};Database=" + (folder / "t.db").string() + ";";
       },
       available, sqlite_drop},
      {"PostgreSQL", [](const std::filesystem::path& folder) { return postgresql_schema(folder); },
       no_server,
       [](const std::string& procedure) { return "DROP PROCEDURE IF EXISTS " + procedure; }},
      {"PostgreSQLNative",
       [](const std::filesystem::path& folder) { return postgresql_native_schema(folder); },
       no_server,
       [](const std::string& procedure) { return "DROP PROCEDURE IF EXISTS " + procedure; }},
  };
  return k;
}

bool provider_ready(const ProviderContext& p) {
  std::string why = p.unavailable();
  if (why.empty()) return true;
  if (on_postgresql(p) && required()) {
    // FAIL and GTEST_SKIP return from a void function, hence the lambdas inside this bool one.
    // They leave only the lambda, so the test must itself return when it gets false.
    [&] { FAIL() << why << " (TESSELA_REQUIRE_PG=1)"; }();
  } else {
    [&] { GTEST_SKIP() << why; }();
  }
  return false;
}

}  // namespace tessela::testing
