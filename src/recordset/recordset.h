// The record-set layer: Connection, Command, Parameters, Recordset and Fields, the object
// model the data classes do all their database work through. Providers sit behind it,
// chosen by the connection string: `Provider=SQLite;Data Source=PATH` is the embedded
// engine; anything else goes to the ODBC driver manager unchanged.
//
// Every operation throws tessela::Failure on failure: a database failure has a negative
// number (see dberr in core/failure.h) and the driver's own text, never a password; the
// layer's own refusals use the classic numbers (3021 no current row, 3251 the set cannot
// do that, 3265 no such field or parameter, 3704 object closed, 3705 object already open,
// 13 / 6 a value that does not convert or fit, 91 no connection).
#pragma once
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/object.h"
#include "core/variant.h"

namespace tessela::rs {

// Option codes of the classic record-set object model; other codes pass through unchanged.
inline constexpr int adOpenForwardOnly = 0, adOpenKeyset = 1, adOpenDynamic = 2, adOpenStatic = 3;
inline constexpr int adLockReadOnly = 1, adLockPessimistic = 2, adLockOptimistic = 3;
inline constexpr int adUseServer = 2, adUseClient = 3;
inline constexpr int adCmdText = 1, adCmdTable = 2, adCmdStoredProc = 4;
inline constexpr int adStateClosed = 0, adStateOpen = 1;
inline constexpr int adInteger = 3, adParamInput = 1, adParamOutput = 2, adParamInputOutput = 3,
                     adParamReturnValue = 4;

class ProviderConnection;  // a provider's open connection (providers/provider.h)
struct ResultSet;          // rows a provider handed back (providers/provider.h)
class Recordset;

class Connection : public Object {
 public:
  Connection();
  ~Connection() override;  // closes an open connection
  const DispatchTable* dispatch() const override;

  int ConnectionTimeout = 15;  // seconds; 0 = no limit
  int CommandTimeout = 30;     // seconds; 0 = no limit (enforced, not only stored)

  // Opens with a connection string (the file of `Provider=SQLite;Data Source=PATH` is
  // created when missing); user and password are passed on when not empty. Failure 3705
  // when already open; a failed open leaves the connection closed.
  void Open(const std::string& connection_string, const std::string& user = "",
            const std::string& password = "");
  // Runs a text (in the SQL Server dialect; several statements run in order) with `params`
  // bound to its ? markers in order, each with its own type; rows are discarded. Returns
  // the number of rows the statements changed. Fails when markers and values disagree.
  long Execute(const std::string& text, std::span<const Variant> params = {});
  // The native path, for text already in the engine's own dialect (schema scripts, a
  // trigger, a catalog or session look): run as written, never rewritten. execute_native
  // discards rows; open_native reads them into a read-only set, `params` bound to the ?
  // markers in order.
  long execute_native(const std::string& text);
  Ref<Recordset> open_native(const std::string& text, std::span<const Variant> params = {});
  int State() const;  // adStateOpen or adStateClosed
  // The engine behind the open connection, in lower case ("sqlite", "postgresql",
  // "sqlserver", "oracle"); Failure 3704 when it is not open.
  std::string engine() const;
  // Transactions: BeginTrans begins one and returns its nesting level (1, then 2 inside it,
  // and so on: an inner level is a savepoint of the outer); CommitTrans and RollbackTrans
  // end the innermost level. On SQLite a transaction takes the write lock when it begins.
  // A statement that fails inside one fails alone: the transaction goes on. Without a
  // transaction CommitTrans and RollbackTrans fail with -2147168242; a failed CommitTrans of
  // the outer level has rolled it back. Closing rolls back what is still open.
  int BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  // Closing a closed connection does nothing. A provider connection that can be made clean
  // goes back to the pool (recordset/pool.h) instead of closing.
  void Close();

  // The connection string with any password masked.
  std::string masked_connection_string() const;

  // The open provider connection, with the current CommandTimeout applied. Failure 3704
  // when the connection is not open.
  ProviderConnection& provider();

 private:
  friend class Recordset;
  // Row memory handed from a closed set to the next one, so that big reads do not fault in
  // fresh pages every time.
  ResultSet take_rows();
  void give_back_rows(ResultSet&& rows);

  std::unique_ptr<ProviderConnection> impl_;
  std::string connection_string_;
  std::string pool_key_;
  int applied_timeout_ = -1;
  std::unique_ptr<ResultSet> spare_rows_;
};

class Parameter : public Object {
 public:
  Parameter(std::string name, int type, int direction, Variant value = {})
      : Name(std::move(name)), Type(type), Direction(direction), Value(std::move(value)) {}
  const DispatchTable* dispatch() const override;
  std::string Name;
  int Type;
  int Direction;
  Variant Value;
};

class Command : public Object {
 public:
  const DispatchTable* dispatch() const override;

  Ref<Connection> ActiveConnection;
  int CommandType = adCmdText;  // adCmdText, adCmdTable or adCmdStoredProc
  void SetCommandText(std::string text) { text_ = std::move(text); }
  // The text as the command reports it back (for a table, the table name).
  const std::string& CommandText() const { return text_; }

  // Values for the text's ? markers, in marker order.
  std::vector<Variant> Bind;

  // A stored-procedure parameter; `type` is a classic type code (3 integer, 5 double,
  // 7 date, 200 text, ...), `direction` adParamInput, adParamOutput, ...
  Ref<Parameter> CreateParameter(const std::string& name, int type, int direction,
                                 Variant value = {});
  void Append(Ref<Parameter> p) { params_.push_back(std::move(p)); }
  // The parameter of that name (case and a leading "@" ignored); Failure 3265 when none.
  Ref<Parameter> Parameters(std::string_view name) const;
  const std::vector<Ref<Parameter>>& parameter_list() const { return params_; }

  // Runs the command: a text as Connection::Execute does with Bind; a stored procedure,
  // with its inputs converted to their types first (13 before anything runs) and its output
  // parameters filled by name (Null when the procedure gives no such value); a table only
  // checks that it exists. Failure 91 without a connection.
  void Execute();

 private:
  std::string text_;
  std::vector<Ref<Parameter>> params_;
};

class Recordset;

// One column of a record set; reads and writes the set's current row.
class Field : public Object {
 public:
  Field(Recordset* owner, int index) : owner_(owner), index_(index) {}
  const DispatchTable* dispatch() const override;
  const std::string& Name() const;  // Failure 3704 once the set is closed
  const Variant& Value() const;     // as Recordset::Value
  void SetValue(const Variant& v);  // as Recordset::SetValue
  int index() const { return index_; }

 private:
  friend class Recordset;
  Recordset* owner_;  // cleared when the set closes or goes away
  int index_;
};

// The rows of a command. A text's rows are all read when the set opens, and its statement
// ends there: no statement stays active between calls. A table (adCmdTable) opens without
// reading a row; appending to it is one INSERT, and its rows are read on first use.
class Recordset : public Object {
 public:
  Recordset();
  ~Recordset() override;
  const DispatchTable* dispatch() const override;

  int CursorType = adOpenForwardOnly;
  int LockType = adLockReadOnly;  // any other lock type lets the set write its table
  int CursorLocation = adUseServer;
  int PageSize = 10;
  int CacheSize = 1;
  int MaxRecords = 0;  // 0 = no limit

  // Opens from a command; the given cursor and lock types replace the set's own. Failure
  // 3705 when open, 91 without a connection, 5 for a negative MaxRecords, 3251 for a
  // stored procedure; a failing statement fails with the database's error.
  void Open(const Ref<Command>& source, std::optional<int> cursor_type = std::nullopt,
            std::optional<int> lock_type = std::nullopt);
  // True when there is no current row; a fresh set is on its first row, a new row (AddNew)
  // is current.
  bool IsEOF();
  int FieldCount();
  // Columns by name (case ignored) or by position from 0; Failure 3265 when there is none.
  Ref<Field> Fields(std::string_view name);
  Ref<Field> Fields(int index);
  // The current row's value as the column's declared type reads (Null for NULL); the
  // assigned value while the row is being changed. Failure 3021 with no current row. The
  // reference holds until the set moves or changes.
  const Variant& Value(int index);
  const Variant& Value(std::string_view name);
  // Assigns a field of the current or new row, converted to the column's declared type;
  // nothing is written before Update. Failure 3021 with no current row, 13 / 6 when the
  // value does not convert or fit, dberr::kTruncated for a text longer than the column's
  // declared width (in characters), 5 for a text with a NUL byte where the provider would
  // cut it, 3251 when the set is read-only or the column is no column of the one table the
  // set reads. Assigning the value a field holds is no change.
  void SetValue(std::string_view name, const Variant& v);
  void SetValue(int index, const Variant& v);
  // Rows in the set (a table opened lazily reads its rows first).
  int RecordCount();
  // Moving saves a pending change first (as Update). MoveNext fails with 3021 past the end.
  void MoveNext();
  void MoveFirst();
  // Starts a new row in a set that can write to one table (3251 otherwise); Update inserts
  // it and it stays the current row, read back from the table when first read.
  void AddNew();
  // Writes the new or changed row: an INSERT of the fields set, or an UPDATE of the changed
  // fields keyed by the primary key and guarded by their values as read. A row changed or
  // deleted meanwhile fails with dberr::kRowChanged and nothing is written; a refused row
  // keeps its pending values until Cancel. Without a pending row it does nothing.
  void Update();
  void Cancel();  // drops the pending row; never fails
  void CancelUpdate() { Cancel(); }
  // Closing a closed set does nothing. A new or changed row not yet written fails with 3219
  // and the set stays open: Update or CancelUpdate first. Releasing the set's last reference
  // drops such a row silently.
  void Close();
  int State() const;

 private:
  friend class Field;
  friend class Connection;
  struct Impl;
  // Reads a text's rows into a new Impl and opens on it.
  void open_text(const Ref<Connection>& conn, const std::string& text,
                 std::span<const Variant> params, bool native);
  void open_on(std::unique_ptr<Impl> m);
  std::unique_ptr<Impl> impl_;
  std::vector<Ref<Field>> fields_;
};

}  // namespace tessela::rs
