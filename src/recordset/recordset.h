// The record-set layer: Connection, Command, Parameters, Recordset and Fields, the object
// model the data classes do all their database work through. Providers sit behind it,
// chosen by the connection string: `Provider=SQLite;Data Source=PATH` is the embedded
// engine; anything else goes to the ODBC driver manager unchanged.
//
// Every operation throws tessela::Failure on failure: a negative number (see dberr in
// core/failure.h) and the driver's own text, with any password masked.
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

class Connection : public Object {
 public:
  Connection();
  ~Connection() override;  // closes an open connection
  const DispatchTable* dispatch() const override;

  int ConnectionTimeout = 15;  // seconds; 0 = no limit
  int CommandTimeout = 30;     // seconds; 0 = no limit (enforced, not only stored)

  // Opens with a connection string; user and password are passed on when not empty.
  void Open(const std::string& connection_string, const std::string& user = "",
            const std::string& password = "");
  // Runs one statement with `params` bound to its ? markers in order; rows are discarded.
  // Returns the number of rows the statement changed (-1 when the driver cannot tell).
  long Execute(const std::string& text, std::span<const Variant> params = {});
  // The same for a text already in the engine's own dialect (schema scripts): no rewrite.
  long execute_native(const std::string& text);
  int State() const;  // adStateOpen or adStateClosed
  // Closing a closed connection does nothing. A provider connection that can be made clean
  // goes back to the pool (recordset/pool.h) instead of closing.
  void Close();

  // The connection string with any password masked.
  std::string masked_connection_string() const;

  // The open provider connection, with the current CommandTimeout applied. Failure 3704
  // when the connection is not open.
  ProviderConnection& provider();

 private:
  std::unique_ptr<ProviderConnection> impl_;
  std::string connection_string_;
  std::string pool_key_;
  std::vector<std::string> secrets_;  // passwords, kept out of error texts
  int applied_timeout_ = -1;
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
  int CommandType = adCmdText;
  void SetCommandText(std::string text) { text_ = std::move(text); }
  // The text as the command reports it back (for a table, the table name).
  const std::string& CommandText() const { return text_; }

  // Values for the text's ? markers, in marker order.
  std::vector<Variant> Bind;

  // Stored-procedure parameters.
  Ref<Parameter> CreateParameter(const std::string& name, int type, int direction,
                                 Variant value = {});
  void Append(Ref<Parameter> p) { params_.push_back(std::move(p)); }
  // Throws Failure 3265 when no parameter has that name (case ignored).
  Ref<Parameter> Parameters(std::string_view name) const;
  const std::vector<Ref<Parameter>>& parameter_list() const { return params_; }

  // Runs the command (text or stored procedure); output parameters are filled.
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
  const std::string& Name() const;
  const Variant& Value() const;        // Failure 3021 with no current row
  void SetValue(const Variant& v);     // converted to the column's type; 3021 / 13 as it fails
  int index() const { return index_; }

 private:
  friend class Recordset;
  Recordset* owner_;  // cleared when the set goes away
  int index_;
};

class Recordset : public Object {
 public:
  Recordset();
  ~Recordset() override;
  const DispatchTable* dispatch() const override;

  int CursorType = adOpenForwardOnly;
  int LockType = adLockReadOnly;
  int CursorLocation = adUseServer;
  int PageSize = 10;
  int CacheSize = 1;
  int MaxRecords = 0;  // 0 = no limit

  // Opens from a command; the given cursor and lock types replace the set's own.
  void Open(const Ref<Command>& source, std::optional<int> cursor_type = std::nullopt,
            std::optional<int> lock_type = std::nullopt);
  bool IsEOF();                        // no current row; a fresh set is on its first row
  int FieldCount();
  // Columns by name (case ignored) or by position from 0; Failure 3265 when there is none.
  Ref<Field> Fields(std::string_view name);
  Ref<Field> Fields(int index);
  // Direct access for scans (no Field object).
  const Variant& Value(int index);
  const Variant& Value(std::string_view name);
  void SetValue(std::string_view name, const Variant& v);
  void SetValue(int index, const Variant& v);
  // Rows in the set (a table opened lazily reads its rows first).
  int RecordCount();
  void MoveNext();
  void MoveFirst();
  void AddNew();
  void Update();
  void Cancel();
  void Close();
  int State() const;

 private:
  friend class Field;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<Ref<Field>> fields_;
};

}  // namespace tessela::rs
