// The narrow interface a provider implements: moving statements and rows between the layer
// and one database connection, nothing more. What differs between databases is asked of their
// Dbms (engines/dbms.h); what a record set needs (row writes, procedures, shapes, the trace,
// the pool's reset) is written once above it, in sql_connection.h.
//
// Every member throws tessela::Failure on failure, numbered by the connection's Dbms.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recordset/engines/dbms.h"
#include "recordset/providers/provider.h"

namespace tessela::rs {

class Parameter;

// A value bound to a marker: a caller's value, or a value as a set stored it (its bytes in
// `bytes`). Either must stay until the statement has run.
struct Bind {
  const Variant* value = nullptr;
  const Cell* cell = nullptr;
  std::string_view bytes;

  static Bind of(const Variant& v) { return {&v, nullptr, {}}; }
  static Bind stored(const Cell& c, std::string_view bytes) { return {nullptr, &c, bytes}; }
};

// The base column a result column reads; empty table for an expression.
struct ColumnOrigin {
  std::string schema, table, column;
};

// A text compiled (or kept) for a connection, run as: bind, execute, then for each result in
// order columns()/describe()/origins()/fetch() or affected(), next_result(), and close().
// One statement of a connection runs at a time; close() ends the run whatever happened.
class TransportStatement {
 public:
  virtual ~TransportStatement() = default;
  // The text as the database runs it.
  virtual const std::string& text() const = 0;
  // The ? markers of the whole text.
  virtual std::size_t markers() = 0;
  // Values for every marker of the text, in order.
  virtual void bind(std::span<const Bind> values) = 0;
  // Runs the text up to its first result.
  virtual void execute() = 0;
  // Moves to the next result; false when there is none.
  virtual bool next_result() = 0;
  // Columns of the current result; 0 for a statement that gives no rows.
  virtual std::size_t columns() = 0;
  virtual void describe(std::vector<ColumnInfo>& out) = 0;
  // The base column of each column of the current result, where the transport knows it.
  virtual std::vector<ColumnOrigin> origins() = 0;
  // Appends rows of the current result to out (one cell per column), at most `max_rows`
  // (0 = all); the rows read.
  virtual std::size_t fetch(ResultSet& out, int max_rows) = 0;
  // Rows the current result's statement changed.
  virtual long affected() = 0;
  virtual void close() = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual const Dbms& dbms() const = 0;

  // A text in the database's own dialect, ready to run; fails when it does not compile.
  virtual std::unique_ptr<TransportStatement> prepare(std::string sql) = 0;
  // The primary key of a table, in key order, from the driver's catalog (asked only for a
  // database whose Dbms has no table_columns_query).
  virtual std::vector<std::string> primary_key(const std::string& schema, const std::string& table);
  // Calls a procedure natively (asked only where the Dbms emulates none): `sql` is the Dbms's
  // call text, `order` its parameters in marker order (a return value first); outputs are
  // filled.
  virtual void call(const std::string& sql, std::span<Parameter* const> order);

  // Seconds a statement may run (0: no limit); true when lock waits are bounded too.
  virtual bool set_timeout(int seconds) = 0;
  // Whether a text holding a NUL byte is stored and read back whole.
  virtual bool keeps_nul() const { return true; }
  // Whether UPDATE/INSERT ... RETURNING gives its rows.
  virtual bool returns_written_rows() const { return true; }
  // The row id of the row the connection inserted last, where the driver keeps it without a
  // statement (empty: the Dbms's identity_query is run instead).
  virtual std::optional<std::int64_t> inserted_rowid() { return std::nullopt; }
  // The number the Dbms's schema_version_query reads, read natively (empty: the layer runs that
  // query). With `hold` the read it was made in may stay open until a statement that does not
  // only read starts, or release_read() (the end of the outermost call): the statements that
  // only read in between see that same state of the database, without reads of their own to
  // begin and end.
  virtual std::optional<std::int64_t> schema_version(bool /*hold*/) { return std::nullopt; }
  virtual void release_read() {}
  // What the driver sent when it connected, sent again after a pooled connection's reset.
  virtual std::vector<std::string> connect_setup() const { return {}; }
  // Reads as one row what a reset cannot clear, the driver's own state included (empty:
  // nothing).
  virtual std::string_view session_probe() const { return dbms().session_probe(); }

  // Cancels the running statement, from another thread.
  virtual void cancel() = 0;
  // Whether a closed connection may be kept for a later open (pooling pays where connecting
  // costs a round trip or more).
  virtual bool poolable() const { return false; }
  // The pool's reset, at the driver's level: any transaction rolled back; false when this
  // connection cannot be made new again (it is closed instead).
  virtual bool reset() { return false; }
  // After a reset's statements ran: the driver brought in line with the session again.
  virtual void after_reset() {}
  // False when the connection is known to be lost.
  virtual bool alive() { return true; }
};

// The provider factory of a transport: a SqlConnection over a new T(settings).
template <class T>
std::unique_ptr<ProviderConnection> open_over(const ConnectionSettings& settings);

}  // namespace tessela::rs
