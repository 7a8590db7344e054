// The databases a fault walk runs on, each put back to the fault fixture before every run:
// a SQLite file (copied from the fixture) and, when TESSELA_PG names a server, a PostgreSQL
// schema through psqlODBC and another through libpq (each refilled from a fixture schema).
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessela::testing {

// Rows of every table as text; a table's rows keyed by rowid, or by their place in text order
// where the engine has no row ids.
using Snapshot = std::map<std::string, std::map<long long, std::string>>;

// The rows of every table of a SQLite file, read straight from it.
Snapshot snapshot(const std::string& path);

class WalkDatabase {
 public:
  virtual ~WalkDatabase() = default;
  virtual std::string name() const = 0;        // "SQLite", "PostgreSQL", "PostgreSQLNative"
  virtual std::string connection() const = 0;  // the real provider's connection string
  // The fixture again; the connections of the last run must be closed.
  virtual void reset() = 0;
  virtual Snapshot snapshot() = 0;

  // What breaks the invariants that hold after any run: a row under the oid -1, a chaveunica
  // text stored twice and, with `orders`, a VX_Menu level not numbered 1..n.
  std::vector<std::string> broken_invariants(bool orders);

 protected:
  // The values of every row of a query, as text ("NULL" for a null).
  virtual std::vector<std::vector<std::string>> rows(const std::string& sql) = 0;
  // The tables that have an OID column, with that column's name.
  virtual std::vector<std::pair<std::string, std::string>> oid_columns() = 0;
};

// A SQLite file in `dir`, with the fixture beside it.
std::unique_ptr<WalkDatabase> sqlite_walk_database(const std::string& dir);
// A PostgreSQL schema of the TESSELA_PG server, walked through psqlODBC or, with `native`,
// through the libpq provider; null when TESSELA_PG is not set.
std::unique_ptr<WalkDatabase> postgresql_walk_database(bool native);

}  // namespace tessela::testing
