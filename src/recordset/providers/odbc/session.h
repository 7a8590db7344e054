// The ODBC provider's connection: one SQLDriverConnect with the caller's string (driver.h adds
// what the provider needs), the database asked once (engine.h), one reused statement handle
// (every set reads its rows when it opens, so no statement stays active between calls).
// The command time-out goes to SQL_ATTR_QUERY_TIMEOUT; a watchdog cancels the statement
// where the driver ignores that attribute, and shuts the socket down a second after it
// where the server stopped answering (the connection is lost from then on). Row writes live
// in writes.cpp, stored procedures in procedure.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "recordset/providers/odbc/engine.h"
#include "recordset/providers/odbc/error.h"
#include "recordset/providers/odbc/statement.h"
#include "recordset/providers/odbc/watchdog.h"
#include "recordset/providers/provider.h"

namespace tessela::rs::odbc {

class Session final : public ProviderConnection {
 public:
  // Connects; fails with the driver's error (dberr numbers), passwords masked.
  explicit Session(const ConnectionSettings& settings);
  ~Session() override;

  std::string engine() const override { return engine_.name(); }
  // psqlODBC cuts a text at a NUL byte; the SQLite driver stores it whole but reads it back cut.
  bool text_keeps_nul() const override { return false; }
  void set_command_timeout(int seconds) override;
  long execute(std::string_view text, std::span<const Variant> params, bool native) override;
  void query(std::string_view text, std::span<const Variant> params, const QueryOptions& options,
             ResultSet& out) override;
  void query_sets(std::string_view text, std::span<const Variant> params, int max_rows,
                  std::vector<ResultSet>& out) override;
  void describe_table(std::string_view table, ResultSet& out) override;
  void read_table(std::string_view table, int max_rows, ResultSet& out) override;
  std::int64_t insert_row(const RowWrite& w) override;
  bool update_row(const RowWrite& w) override;
  bool delete_row(const RowWrite& w) override;
  bool read_row(const RowWrite& w, std::int64_t rowid, ResultSet& row) override;
  void call_procedure(std::string_view name, std::span<const Ref<Parameter>> params) override;
  bool recycle() override;
  bool alive() override;

 protected:
  TransactionTexts transaction_texts() const override { return engine_.transaction_texts(); }

 private:
  // A table as statements name it, and the key that finds its rows again.
  struct Table {
    std::string target;            // quoted (schema-qualified when known)
    std::vector<std::string> key;  // primary-key columns, in key order
    bool rowid = false;            // SQLite without a declared key: the hidden rowid
    // SQLite: the columns in table order with their declared widths, which SQLite itself
    // does not enforce (elsewhere the server refuses a longer text on its own, and the driver
    // reports an unbounded VARCHAR as 255 wide).
    std::vector<ColumnInfo> widths;
  };
  struct Shape {  // a whole table as OpenTable reads it
    std::vector<ColumnInfo> columns;
    std::string table, select;
    bool keyed = false;
  };
  struct Origin {
    std::string schema, table, column;
  };

  // Runs `sql` on the reused statement under the command time-out, traced; `params` go to
  // its markers (unless `bind` is false: then `body` binds, and `params` only show in the
  // trace). `body` executes it and returns the rows for the trace.
  template <class F>
  long run(const std::string& sql, std::span<const Variant> params, F&& body, bool bind = true) {
    auto call = [](void* f, Statement& st) -> long {
      return (*static_cast<std::remove_reference_t<F>*>(f))(st);
    };
    return run_body(sql, params, bind, call, &body);
  }
  long run_body(const std::string& sql, std::span<const Variant> params, bool bind,
                long (*call)(void*, Statement&), void* body);
  void run_simple(const std::string& sql);
  // The session's state that no reset clears (Engine::session_probe), as one text.
  std::string read_probe();
  std::string translate(std::string_view text, std::span<const Variant> params) const;
  std::string quote(std::string_view name) const;
  std::vector<Origin> driver_origins(Statement& st, std::size_t columns);
  std::vector<Origin> sqlite_origins(const std::string& sql);
  const Table& table(const std::string& schema, const std::string& name);
  // The declared widths of `t` on the columns that write to it.
  static void set_widths(const Table& t, std::vector<ColumnInfo>& columns);
  // Refuses a text marker of an INSERT or UPDATE longer than its column (SQLite only).
  void check_marker_widths(const std::string& sql, std::span<const Variant> params);
  // A table as OpenTable reads it, kept once described.
  const Shape& shape(std::string_view name);
  // Forgets every kept table when the engine numbers its schema versions and the number moved.
  void forget_tables_if_schema_changed();
  // Forgets every table's key and shape after a text that may change the schema (a statement
  // that starts with CREATE, DROP or ALTER).
  void forget_tables_if_changed(std::string_view text);
  // How statements name a table a set reads (ResultSet::table).
  std::string target(std::string_view table) const;
  // The key column of a table a set reads, when its key is one column; empty otherwise.
  std::string_view single_key(std::string_view table) const;
  static std::string_view stored_text(const RowWrite& w, const Cell& c) {
    return c.kind == Cell::kText || c.kind == Cell::kBlob ? w.stored_bytes.substr(c.offset, c.size)
                                                          : std::string_view();
  }
  void call_sqlite_procedure(std::string_view name, std::span<const Ref<Parameter>> params);

  void* env_ = nullptr;  // SQLHENV, shared by the process
  void* dbc_ = nullptr;  // SQLHDBC
  Engine engine_;
  std::vector<std::string> setup_;  // sent again after a pooled connection's reset
  std::string probe_;               // read_probe() once set up
  ErrorContext context_;
  std::unique_ptr<Statement> statement_;
  Watchdog watchdog_;
  DriverSocket socket_;           // the server's, when the driver reaches one and it could be found
  bool lost_ = false;             // the watchdog shut socket_ down
  bool driver_times_out_ = true;  // the driver honours SQL_ATTR_QUERY_TIMEOUT
  int timeout_ = 0;
  int applied_timeout_ = -1;  // on statement_
  char quote_char_ = '"';
  std::uint64_t id_ = 0;
  std::unordered_map<std::string, Table> tables_;   // by "schema.name" as the catalog gives it
  std::unordered_map<std::string, Table> written_;  // by ResultSet::table
  std::unordered_map<std::string, Shape> shapes_;   // by upper-case name as written
  std::string schema_version_;                      // SQLite's, as last read
};

}  // namespace tessela::rs::odbc
