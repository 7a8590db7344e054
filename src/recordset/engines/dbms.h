// Everything that differs between the databases behind the record-set layer, one object per
// database (engines/sqlite.cpp, postgresql.cpp, sqlserver.cpp, oracle.cpp), chosen once when a
// connection opens: by its provider, or by the name the driver gives (SQL_DBMS_NAME). The
// layer above the transports (sql_connection.h) asks these questions and nothing else, so a
// database's own behaviour goes into its file and nowhere else.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recordset/dialects/translate.h"
#include "recordset/providers/provider.h"

namespace tessela::rs {

namespace dialect {
class Catalog;
}

class Dbms {
 public:
  virtual ~Dbms() = default;

  // "sqlite", "postgresql", "sqlserver", "oracle", or the driver's name in lower case: names
  // the schema script that applies.
  virtual std::string name() const = 0;

  // A statement in the SQL Server dialect as this database runs it, typed from `catalog` (the
  // connection's tables; null: unknown). Oracle and SQL Server run it unchanged (RunSQL has
  // translated for Oracle already). With `lifted`, the numbers that the rewrite takes out of
  // the text as markers (dialect::translate), in marker order.
  virtual std::string rewrite(std::string_view sql, dialect::Catalog* /*catalog*/ = nullptr,
                              std::vector<dialect::Lifted>* lifted = nullptr) const {
    if (lifted) lifted->clear();
    return std::string(sql);
  }

  // A table or column name quoted as the database reads it.
  virtual std::string quote(std::string_view name) const;
  // `column` (quoted) compared NULL-safely with the markers this returns, markers_per_guard()
  // of them; `long_data` for a LOB column.
  virtual std::string null_safe_equals(std::string_view column, bool long_data) const;
  virtual int markers_per_guard() const { return 2; }

  // How the row an INSERT wrote is found again: the identity it filled through RETURNING, or
  // a statement that reads the connection's last identity (empty: none); with rowids, every
  // table without a declared key has a hidden row id by one of these names (the first that
  // no column takes), and a row is read back by it.
  virtual bool returning() const { return false; }
  virtual std::string_view identity_query() const { return {}; }
  virtual std::span<const std::string_view> rowid_names() const { return {}; }

  // Statements sent when a connection opens and again after a pooled connection's reset.
  // `session_reset` clears what a holder may have left (empty: never pooled);
  // `session_probe` reads as one row what the reset cannot clear.
  virtual std::span<const std::string_view> session_setup() const { return {}; }
  virtual std::string_view session_reset() const { return {}; }
  virtual std::string_view session_probe() const { return {}; }
  // Sent with session_setup: gives the session the clock the process has fixed (clock::fix),
  // where the database reads the time itself; empty when there is none to give.
  virtual std::string clock_setup() const { return {}; }
  // The cheapest statement that proves the server answers.
  virtual std::string_view ping() const { return "SELECT 1"; }
  // The statement that bounds lock waits to `seconds` (0: no bound) where the transport's own
  // time-out cannot reach them; empty when none is needed.
  virtual std::string lock_timeout(int /*seconds*/) const { return {}; }

  // How a transaction and its savepoints are written.
  virtual TransactionTexts transaction_texts() const { return {}; }

  // The catalog. `schema_version_query` reads a number that moves with every schema change,
  // whoever makes it (empty: the layer forgets what it knows after its own DDL, and when a
  // read finds other columns); `schema_refresh` is run once it moved. `table_columns_query`
  // reads a table's columns (name, declared type, key position) where the driver's catalog is
  // not used; `object_query` reads the name and type ("table", "view") of a named object.
  virtual std::string_view schema_version_query() const { return {}; }
  virtual std::string_view schema_refresh() const { return {}; }
  virtual std::string_view table_columns_query() const { return {}; }
  // The name and declared type of a table's columns, for typing the statements rewritten.
  virtual std::string_view column_types_query() const { return table_columns_query(); }
  virtual std::string_view object_query() const { return {}; }
  // The type and declared width (characters; 0: none) of a declared column type, for
  // databases read through table_columns_query (the type also for column_types_query).
  virtual VarType declared_type(std::string_view /*declared*/) const { return VarType::Any; }
  virtual int declared_width(std::string_view /*declared*/) const { return 0; }
  // True where a declared date-time is SQL Server's datetime or smalldatetime, as the rewritten
  // DDL writes them (they read literals and add numbers otherwise than date and datetime2).
  virtual bool declared_datetime(std::string_view /*declared*/) const { return false; }
  // False where the database stores any value in any column and enforces no declared width:
  // the layer converts a marker's value to the type of the column it stores into and refuses
  // a text longer than the column.
  virtual bool enforces_types() const { return true; }

  // Stored procedures: called natively through call_text, or emulated from the statements a
  // body table keeps (body_query reads one by name).
  virtual bool emulates_procedures() const { return false; }
  virtual std::string_view procedure_body_query() const { return {}; }
  // One row: a number that moves with every change of the bodies, whoever makes it. While it
  // and the schema's version hold, the bodies a connection read serve again; empty, or failing
  // on a database made without it, every call reads its body.
  virtual std::string_view procedure_version_query() const { return {}; }
  // The call text: `{call name(?, ...)}`, with a return value `{? = call name(...)}`.
  virtual std::string call_text(std::string_view name, std::size_t arguments,
                                bool return_value) const;

  // The layer's number (tessela::dberr) for a failure the database reported with this
  // SQLSTATE (empty when none), native code and text.
  virtual std::int32_t error_number(std::string_view sqlstate, int native,
                                    std::string_view message) const;

  // A query, taking the statement's text as its one marker, that describes the base column
  // of each result column ("table\tcolumn" a line) where the driver's own description cannot
  // be trusted; empty when it can.
  virtual std::string_view origins_query() const { return {}; }
  // A statement that runs only when the layer's own functions are there (for a driver that
  // loads them as a module).
  virtual std::string_view functions_probe() const { return {}; }
};

// The database a driver names (SQL_DBMS_NAME: "PostgreSQL", "SQLite", "Microsoft SQL Server",
// "Oracle", ...); any other gets the SQL standard's forms, its names quoted with `quote_char`.
std::unique_ptr<Dbms> dbms_named(std::string_view dbms_name, char quote_char = '"');

namespace engines {
std::unique_ptr<Dbms> sqlite();
std::unique_ptr<Dbms> postgresql();
std::unique_ptr<Dbms> sqlserver();
std::unique_ptr<Dbms> oracle();
}  // namespace engines

// The SQLSTATE numbering every database shares (classes 23, 42, HYT, 22001), for engines to
// fall back on.
std::int32_t standard_error_number(std::string_view sqlstate);

}  // namespace tessela::rs
