// The database behind an ODBC connection, asked once (SQL_DBMS_NAME), and everything that
// differs between databases kept in this one object: the dialect adapter, the NULL-safe
// comparison, how a new row is read back, how a stored procedure is called.
#pragma once
#include <string>
#include <string_view>

#include "recordset/providers/provider.h"

namespace tessela::rs::odbc {

class Engine {
 public:
  enum class Kind { SqlServer, PostgreSql, Sqlite, Oracle, Other };

  // From SQL_DBMS_NAME ("PostgreSQL", "SQLite", "Microsoft SQL Server", "Oracle", ...).
  static Engine from_dbms_name(std::string_view dbms);

  Kind kind() const { return kind_; }
  // "postgresql", "sqlite", "sqlserver", "oracle", or the DBMS name in lower case: names the
  // schema script that applies.
  const std::string& name() const { return name_; }

  // A statement in the SQL Server dialect as this database runs it: SQL Server and Oracle
  // (RunSQL has translated for Oracle already) unchanged, PostgreSQL and SQLite through their
  // adapters. Pure; never fails.
  std::string rewrite(std::string_view sql) const;

  // `column` (quoted) compared NULL-safely with the markers this returns: SQLite `c IS ?`,
  // PostgreSQL `c IS NOT DISTINCT FROM ?`, elsewhere `(c = ? OR (c IS NULL AND ? IS NULL))`,
  // which takes the value twice (see markers_per_guard). Oracle refuses "=" on a LOB: a
  // `long_data` column is compared there with DBMS_LOB.COMPARE(c, ?) = 0 instead.
  std::string null_safe_equals(std::string_view column, bool long_data = false) const;
  int markers_per_guard() const {
    return kind_ == Kind::PostgreSql || kind_ == Kind::Sqlite ? 1 : 2;
  }

  // An INSERT gives the identity it filled with RETURNING (PostgreSQL).
  bool returning() const { return kind_ == Kind::PostgreSql; }
  // The statement that reads the row id (SQLite) or identity (SQL Server) the connection's
  // last INSERT gave; empty when the database has none that a separate statement can read.
  std::string_view identity_query() const;

  // Pooling: a connection whose holder closed it must reach the next holder as a new one
  // would. `session_reset` clears what the holder may have left in the session; after it the
  // settings the driver sent when it connected (`driver_setup`) and the connection's own
  // set-up are sent again. `session_probe` reads, as one row, what the reset cannot clear:
  // a connection whose probe reads otherwise at close than right after its set-up is closed.
  // No reset: the database's connections are never pooled.
  std::string_view session_reset() const;
  std::string_view driver_setup() const;
  std::string_view session_probe() const;

  // How a transaction and its savepoints are written (SQLite's begins IMMEDIATE); none on
  // Oracle and unknown databases, which begin theirs with no statement of their own.
  TransactionTexts transaction_texts() const;

  // The cheapest statement that proves the server answers.
  std::string_view ping() const {
    return kind_ == Kind::Oracle ? "SELECT 1 FROM DUAL" : "SELECT 1";
  }

 private:
  Kind kind_ = Kind::Other;
  std::string name_;
};

}  // namespace tessela::rs::odbc
