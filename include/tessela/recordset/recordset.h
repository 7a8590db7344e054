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

#include "core/failure.h"
#include "core/object.h"
#include "core/variant.h"

namespace tessela::rs {

// Option codes of the classic record-set object model; other codes pass through unchanged.
inline constexpr int adOpenForwardOnly = 0, adOpenKeyset = 1, adOpenDynamic = 2, adOpenStatic = 3;
inline constexpr int adLockReadOnly = 1, adLockPessimistic = 2, adLockOptimistic = 3,
                     adLockBatchOptimistic = 4;
inline constexpr int adUseServer = 2, adUseClient = 3;
inline constexpr int adCmdText = 1, adCmdTable = 2, adCmdStoredProc = 4;
inline constexpr int adStateClosed = 0, adStateOpen = 1;
inline constexpr int adInteger = 3, adParamInput = 1, adParamOutput = 2, adParamInputOutput = 3,
                     adParamReturnValue = 4;
// Positions (AbsolutePosition, AbsolutePage), starts of a move, edit modes, row states.
inline constexpr int adPosUnknown = -1, adPosBOF = -2, adPosEOF = -3;
inline constexpr int adBookmarkCurrent = 0, adBookmarkFirst = 1, adBookmarkLast = 2;
inline constexpr int adEditNone = 0, adEditInProgress = 1, adEditAdd = 2, adEditDelete = 4;
inline constexpr int adRecOK = 0, adRecNew = 1, adRecModified = 2, adRecDeleted = 4,
                     adRecUnmodified = 8, adRecConcurrencyViolation = 0x800,
                     adRecDBDeleted = 0x40000;
inline constexpr int adAffectCurrent = 1, adAffectGroup = 2, adAffectAll = 3, adClipString = 2,
                     adGetRowsRest = -1;
// Filters, searches, resyncs and marshalling.
inline constexpr int adFilterNone = 0, adFilterPendingRecords = 1, adFilterAffectedRecords = 2,
                     adFilterFetchedRecords = 3, adFilterConflictingRecords = 5;
inline constexpr int adSearchForward = 1, adSearchBackward = -1;
inline constexpr int adResyncUnderlyingValues = 1, adResyncAllValues = 2;
inline constexpr int adMarshalAll = 0, adMarshalModifiedOnly = 1;
// What Recordset::Supports answers for.
inline constexpr long adHoldRecords = 0x100, adMovePrevious = 0x200, adBookmark = 0x2000,
                      adApproxPosition = 0x4000, adUpdateBatch = 0x10000, adResync = 0x20000,
                      adNotify = 0x40000, adFind = 0x80000, adSeek = 0x400000, adIndex = 0x800000,
                      adAddNew = 0x1000400, adDelete = 0x1000800, adUpdate = 0x1008000;
// Field types and attributes.
inline constexpr int adSmallInt = 2, adDouble = 5, adBoolean = 11, adVariant = 12,
                     adDBTimeStamp = 135, adVarChar = 200, adLongVarChar = 201;
inline constexpr long adFldUpdatable = 0x4, adFldFixed = 0x10, adFldIsNullable = 0x20,
                      adFldMayBeNull = 0x40, adFldLong = 0x80, adFldKeyColumn = 0x8000;

class ProviderConnection;  // a provider's open connection (providers/provider.h)
struct ColumnInfo;         // one result column (providers/provider.h)
struct ResultSet;          // rows a provider handed back (providers/provider.h)
class Recordset;

// One failure as Connection::Errors keeps it.
class TESSELA_API Error : public Object {
 public:
  const DispatchTable* dispatch() const override;
  // The failure's number and text, the object whose member failed ("Tessela.Recordset"), and
  // the database's own SQLSTATE and code (empty and 0 for the layer's own refusals). Reading
  // them cannot fail.
  std::int32_t Number = 0;
  std::string Description, Source, SQLState;
  std::int32_t NativeError = 0;
};

// The failures of the last operation on a connection, or on a command or set of it, that
// failed: each failure replaces what the collection held; a success leaves it as it is.
class TESSELA_API ErrorCollection : public Object {
 public:
  const DispatchTable* dispatch() const override;
  // How many the collection holds; never fails.
  int Count() const { return static_cast<int>(items_.size()); }
  // The error at `index` from 0; Failure 3265 past the end.
  Ref<Error> Item(int index) const;
  // Empties the collection; never fails.
  void Clear() { items_.clear(); }
  void replace(const Failure& f, std::string_view source);

 private:
  std::vector<Ref<Error>> items_;
};

class TESSELA_API Connection : public Object {
 public:
  Connection();
  ~Connection() override;  // closes an open connection
  const DispatchTable* dispatch() const override;

  // Seconds an open and a statement may take; 0 = no limit (enforced, not only stored).
  // Setting a negative number fails with 5.
  int ConnectionTimeout = 15;
  int CommandTimeout = 30;

  // Opens with a connection string (the file of `Provider=SQLite;Data Source=PATH` is
  // created when missing); user and password are passed on when not empty. Failure 3705
  // when already open; a failed open leaves the connection closed.
  void Open(const std::string& connection_string, const std::string& user = "",
            const std::string& password = "");
  // Runs a text (in the SQL Server dialect; several statements run in order) with `params`
  // bound to its ? markers in order, each with its own type; rows are discarded. Returns
  // the number of rows the statements changed, also written to `records_affected` when
  // given. Fails when markers and values disagree.
  long Execute(const std::string& text, std::span<const Variant> params = {},
               long* records_affected = nullptr);
  // The native path, for text already in the engine's own dialect (schema scripts, a
  // trigger, a catalog or session look): run as written, never rewritten. execute_native
  // discards rows; open_native reads them into a read-only set, `params` bound to the ?
  // markers in order.
  long execute_native(const std::string& text);
  Ref<Recordset> open_native(const std::string& text, std::span<const Variant> params = {});
  // adStateOpen or adStateClosed; never fails.
  int State() const;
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
  // goes back to the pool (recordset/pool.h) instead of closing. Never fails.
  void Close();

  // The connection string with any password masked; never fails.
  std::string masked_connection_string() const;

  // Every failure of the connection, of a command run on it and of a set it opened ends
  // here, as an Error whose Source is the failing object ("Tessela.Recordset"). Never fails.
  Ref<ErrorCollection> Errors() const { return errors_; }
  void note_failure(const Failure& f, std::string_view source) { errors_->replace(f, source); }

  // The open provider connection, with the current CommandTimeout applied. Failure 3704
  // when the connection is not open.
  ProviderConnection& provider();

 private:
  friend class Recordset;
  void open(const std::string& connection_string, const std::string& user,
            const std::string& password);
  // Row memory handed from a closed set to the next one, so that big reads do not fault in
  // fresh pages every time.
  ResultSet take_rows();
  void give_back_rows(ResultSet&& rows);

  std::unique_ptr<ProviderConnection> impl_;
  std::string connection_string_;
  std::string pool_key_;
  int applied_timeout_ = -1;
  std::unique_ptr<ResultSet> spare_rows_;
  Ref<ErrorCollection> errors_;
};

class TESSELA_API Parameter : public Object {
 public:
  Parameter(std::string name, int type, int direction, Variant value = {})
      : Name(std::move(name)), Type(type), Direction(direction), Value(std::move(value)) {}
  const DispatchTable* dispatch() const override;
  std::string Name;
  int Type;
  int Direction;
  Variant Value;
};

class TESSELA_API Command : public Object {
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
  void run();
  std::string text_;
  std::vector<Ref<Parameter>> params_;
};

class Recordset;

// One column of a record set; reads and writes the set's current row.
class TESSELA_API Field : public Object {
 public:
  Field(Recordset* owner, int index) : owner_(owner), index_(index) {}
  const DispatchTable* dispatch() const override;
  // The column's name; Failure 3704 once the set is closed.
  const std::string& Name() const;
  // The current row's value, read and assigned as Recordset::Value and SetValue do, failing
  // as they do (3704 once the set is closed).
  const Variant& Value() const;
  void SetValue(const Variant& v);
  // The current row's value as it was read (Null for a row added in a batch), and as the
  // database last gave it: read again after UpdateBatch found the row changed (Null when it
  // was deleted there) or by Resync, else as read. Both stay until the batch saves or cancels
  // the row; they fail as Value does (3021 without a current row, 3704 once closed).
  Variant OriginalValue() const;
  Variant UnderlyingValue() const;

  int index() const { return index_; }
  // The column as the set describes it, failing with 3704 once the set is closed: its type
  // (adSmallInt, adInteger, adDouble, adDBTimeStamp, adBoolean, adVarChar, adLongVarChar for a
  // text without a declared width or described as long, adVariant when each value has its
  // own kind), its declared size (characters of a text, 2147483647 for an unbounded one,
  // bytes of a number or a date), its precision (digits of a number, 255 otherwise) and
  // scale (0 for whole numbers, 255 otherwise), and its attributes (adFldUpdatable when the
  // set can write it, adFldFixed, adFldLong, adFldKeyColumn, adFldMayBeNull and
  // adFldIsNullable for every column outside the key).
  int Type() const;
  long DefinedSize() const;
  int Precision() const;
  int NumericScale() const;
  long Attributes() const;
  // Bytes of the current row's value (a text's UTF-8 bytes, a number's size, 0 for NULL);
  // fails as Value does.
  long ActualSize() const;

 private:
  friend class Recordset;
  const ColumnInfo& column() const;
  Recordset* owner_;  // cleared when the set closes or goes away
  int index_;
};

// The rows of a command. A text's rows are all read when the set opens, and its statement
// ends there: no statement stays active between calls. A table (adCmdTable) opens without
// reading a row; appending to it is one INSERT, and its rows are read on first use.
class TESSELA_API Recordset : public Object {
 public:
  Recordset();
  ~Recordset() override;
  const DispatchTable* dispatch() const override;

  // Options read by Open: the cursor type (adUseClient sets take adOpenStatic), the lock type
  // (any but adLockReadOnly lets the set write its table), where the cursor lives, the rows of
  // a page, the rows a provider fetches at once, and the most rows to read (0 = no limit).
  // Setting one fails with 13 for a value that is no number; PageSize fails with 3001 below 1.
  int CursorType = adOpenForwardOnly;
  int LockType = adLockReadOnly;
  int CursorLocation = adUseServer;
  int PageSize = 10;
  int CacheSize = 1;
  int MaxRecords = 0;
  // adMarshalAll or adMarshalModifiedOnly: which rows a set handed to another process would
  // carry. A set never leaves this process, so every row stays either way; setting another
  // value fails with 3001.
  int MarshalOptions = adMarshalAll;

  // The connection the set reads and writes through. Set on a closed set, Open uses it when its
  // command has none. A client-side set (adUseClient) can be given nothing: it keeps its rows
  // and takes edits, additions and deletions under adLockBatchOptimistic, and whatever needs
  // the database fails with 3709 until an open connection is given back. Failure 3705 for a
  // server-side set, 3219 with a row being edited, 3709 for a connection that is not open.
  Ref<Connection> ActiveConnection() const;
  void SetActiveConnection(const Ref<Connection>& conn);

  // Opens from a command; the given cursor and lock types replace the set's own. Failure
  // 3705 when open, 91 without a connection, 5 for a negative MaxRecords, 3251 for a
  // stored procedure; a failing statement fails with the database's error.
  void Open(const Ref<Command>& source, std::optional<int> cursor_type = std::nullopt,
            std::optional<int> lock_type = std::nullopt);
  // EOF: the position is after the last row; BOF: before the first. Both hold for a set
  // without rows; a fresh set is on its first row, a new row (AddNew) is current. Never fail
  // on an open set (3704 on a closed one).
  bool IsEOF();
  bool IsBOF();
  // The set's fields; Failure 3704 on a closed set.
  int FieldCount();
  // Columns by name (case ignored) or by position from 0; Failure 3265 when there is none.
  Ref<Field> Fields(std::string_view name);
  Ref<Field> Fields(int index);
  // The current row's value as the column's declared type reads (Null for NULL); the
  // assigned value while the row is being changed. Failure 3021 with no current row. The
  // reference holds until the set moves or changes.
  const Variant& Value(int index);
  const Variant& Value(std::string_view name);
  const Variant& Value(const char* name);  // the same, for a name ended by a NUL
  // Assigns a field of the current or new row, converted to the column's declared type;
  // nothing is written before Update. Failure 3021 with no current row, 13 / 6 when the
  // value does not convert or fit, dberr::kTruncated for a text longer than the column's
  // declared width (in characters), 5 for a text with a NUL byte where the provider would
  // cut it, 3251 when the set is read-only or the column is no column of the one table the
  // set reads. Assigning the value a field holds is no change.
  void SetValue(std::string_view name, const Variant& v);
  void SetValue(int index, const Variant& v);
  // Rows in the set not deleted through it (a table opened lazily reads its rows first); -1
  // for a forward-only set. Fails with 3704 on a closed set.
  int RecordCount();
  // Moving saves a pending change first (as Update) and steps over rows deleted through the
  // set. MoveNext fails with 3021 at EOF, MovePrevious at BOF, MoveFirst and MoveLast on a
  // set without rows. A forward-only set refuses MovePrevious, MoveLast and a move backward
  // with -2147217884; its MoveFirst runs the statement again.
  void MoveNext();
  void MoveFirst();
  void MovePrevious();
  void MoveLast();
  // Moves n rows (backward when negative) from `start`: adBookmarkCurrent,
  // adBookmarkFirst, adBookmarkLast or a bookmark. Past either end it stops at EOF or BOF;
  // from an end outward, and on a set without rows, it fails with 3021; a bookmark that is
  // none of the set's fails with 3001.
  void Move(long n, const Variant& start = Variant(adBookmarkCurrent));
  // The current row's ordinal from 1 (adPosBOF, adPosEOF at the ends; adPosUnknown on a
  // forward-only set); set, it moves there, failing with 3001 outside 1..RecordCount and
  // with 3251 on a forward-only set.
  long AbsolutePosition();
  void SetAbsolutePosition(long position);
  // A value that finds the current row again while the set is open; set, it moves there.
  // Failure 3021 without a current row, 3251 on a forward-only set, 3001 for a value that is
  // no bookmark of the set.
  Variant Bookmark();
  void SetBookmark(const Variant& bookmark);
  // Pages of PageSize rows: how many (-1 on a forward-only set) and the current row's page
  // from 1 (adPosBOF, adPosEOF, adPosUnknown as AbsolutePosition). Setting AbsolutePage moves
  // to the page's first row; it fails with 3001 outside 1..PageCount and with 3251 on a
  // forward-only set; a PageSize below 1 fails with 3001.
  int PageCount();
  int AbsolutePage();
  void SetAbsolutePage(int page);
  // Starts a new row in a set that can write to one table (failing with 3251 otherwise,
  // and as Update for a pending row it saves first); Update inserts
  // it and it stays the current row, read back from the table when first read. Given fields
  // (a name, a position or a list of them) and their values (one, or a list as long), the
  // row is written at once, as AddNew, assignments and Update would.
  void AddNew();
  void AddNew(const Variant& fields, const Variant& values);
  // Writes the new or changed row: an INSERT of the fields set, or an UPDATE of the changed
  // fields keyed by the primary key and guarded by their values as read. A row changed or
  // deleted meanwhile fails with dberr::kRowChanged and nothing is written; a refused row
  // keeps its pending values until Cancel. Without a pending row it does nothing. Given fields
  // and values (as AddNew takes them), they are assigned first; lists of different lengths
  // fail with 3001 before anything is assigned.
  void Update();
  void Update(const Variant& fields, const Variant& values);
  // Drops the pending row (CancelUpdate is the same); never fails.
  void Cancel();
  void CancelUpdate() { Cancel(); }
  // Deletes the current row from its table, guarded as Update is by the key and every field
  // as read: a row changed or deleted meanwhile fails with dberr::kRowChanged and stays. The
  // deleted row stays current until the set moves; its fields then fail with -2147217885.
  // A pending new row is dropped instead. Failure 3021 without a current row, 3251 for a
  // read-only set or an `affect` other than adAffectCurrent, -2147217885 for a row already
  // deleted.
  void Delete(int affect = adAffectCurrent);
  // adEditNone, adEditInProgress (a field assigned), adEditAdd (AddNew) or adEditDelete (the
  // current row was deleted); never fails on an open set.
  int EditMode();
  // The current row's state: adRecNew for a pending or written new row, adRecModified while
  // changed, adRecDeleted once deleted, adRecOK after Update wrote it, adRecUnmodified as
  // read. Failure 3021 without a current row.
  int Status();
  // Rows from `start` (as Move takes it; Empty: the current row) in bulk, the set left after
  // the last row read: GetRows gives one array per field (the field list's order: a name, a
  // position or a list of them; all fields when Empty), each with the rows' values; at most
  // `rows` rows (adGetRowsRest: all). GetString (adClipString only, else 3001) gives the
  // values' texts, each followed by the column or, last of its row, the row delimiter; NULL
  // as `null_text`. Both fail with 3021 without a current row, 3265 for an unknown field.
  Variant GetRows(long rows = adGetRowsRest, const Variant& start = Variant(),
                  const Variant& fields = Variant());
  std::string GetString(int format = adClipString, long rows = adGetRowsRest,
                        std::string_view column_delimiter = "\t",
                        std::string_view row_delimiter = "\r", std::string_view null_text = "");
  // The set of the next statement of the text that gives rows (a read-only set's text; a set
  // that writes has none), opened with this set's options; none (a null reference) after the
  // last. This set is closed first: with a pending row it fails with 3219 and stays open.
  Ref<Recordset> NextRecordset();
  // Whether the set can do every one of `options` (adMovePrevious, adBookmark, adAddNew,
  // ...); never fails on an open set.
  bool Supports(long options);
  // Which rows the set shows: a criteria text (fields compared with values, `LIKE` with * and %,
  // joined by AND and OR; see recordset/criteria.h), adFilterNone (or an empty text),
  // adFilterPendingRecords (rows changed, added or deleted in the batch), adFilterAffectedRecords
  // (rows the last UpdateBatch, CancelBatch or Resync touched), adFilterConflictingRecords (rows
  // the last UpdateBatch could not save), adFilterFetchedRecords (all), or an array of
  // bookmarks. Setting it saves a pending row and goes to the first row shown (EOF when none).
  // Failure 3001 for an unknown code or a criterion that cannot be read, 3265 for an unknown
  // field, 3251 on a forward-only set; a failed Filter leaves the one before.
  Variant Filter() const;
  void SetFilter(const Variant& filter);
  // Orders the rows by fields (`NOME DESC, OID`; ASC when not said), NULL first, texts with
  // case ignored, equal rows in the order read; an empty text gives back the order as read.
  // Bookmarks stay with their rows; the first row becomes current. Failure 3251 on a
  // server-side set, 3001 for a text that is no field list, 3265 for an unknown field.
  std::string Sort() const;
  void SetSort(const std::string& sort);
  // Goes to the first row shown, from `start` (as Move takes it; Empty: the current row) and
  // `skip` rows past it, in `direction` (adSearchForward, adSearchBackward), that meets one
  // comparison as Filter reads it; at EOF (BOF backward) when none does. Failure 3001 naming
  // a criterion that is not one comparison or cannot be read, 3265 for an unknown field, 3021
  // from the current row when there is none, -2147217884 going backward on a forward-only set.
  void Find(const std::string& criteria, long skip = 0, int direction = adSearchForward,
            const Variant& start = Variant());
  // Runs the set's command again and reads its rows anew, Sort and Filter applied again, on the
  // first row. Failure 3219 with an edit or batch changes pending, 3709 when disconnected.
  void Requery();
  // Reads rows again from the database (`affect`: adAffectCurrent, adAffectGroup for the rows
  // the Filter shows, adAffectAll): adResyncAllValues replaces their values and drops their
  // pending changes; adResyncUnderlyingValues keeps them and fills UnderlyingValue, so that the
  // next UpdateBatch is guarded by what the database holds now. A row no longer in the
  // database becomes adRecDBDeleted; after every row was read, that fails with -2147217885.
  // Failure 3251 for a set that does not read the key of one table, 3001 for other codes,
  // 3709 when disconnected.
  void Resync(int affect = adAffectAll, int values = adResyncAllValues);
  // Under adLockBatchOptimistic, Update, AddNew and Delete only keep their rows (Status
  // adRecModified, adRecNew, adRecDeleted); UpdateBatch writes each kept row of `affect` (as
  // Resync takes it), each with the guard Update and Delete use, saving a row being edited
  // first. A saved row is adRecOK (adRecDeleted once deleted); one changed or deleted
  // meanwhile keeps its values, adds adRecConcurrencyViolation to its Status and gets
  // UnderlyingValue from the database, and the others are still tried: after every row, the
  // first database failure is raised, else conflicts fail with dberr::kRowChanged. Failure
  // 3709 when disconnected, 3001 for an unknown `affect`.
  void UpdateBatch(int affect = adAffectAll);
  // Drops the kept changes of `affect`'s rows (and a row being edited): changed and deleted
  // rows get their values as read, rows added leave the set. Failure 3001 for an unknown
  // `affect`.
  void CancelBatch(int affect = adAffectAll);
  // Closing a closed set does nothing. A new or changed row not yet written fails with 3219
  // and the set stays open: Update or CancelUpdate first. Releasing the set's last reference
  // drops such a row silently. Batch changes neither saved nor cancelled fail Close alike.
  void Close();
  // adStateOpen or adStateClosed; never fails.
  int State() const;

 private:
  friend class Field;
  friend class Connection;
  struct TESSELA_HIDDEN Impl;
  template <class F>
  decltype(auto) noted(F&& body);
  void open(const Ref<Command>& source, std::optional<int> cursor_type,
            std::optional<int> lock_type);
  // Value's reads off the scan's path.
  [[gnu::noinline]] const Variant& checked_value(int index);
  [[gnu::noinline]] const Variant& checked_value(std::string_view name);
  void assign(int index, const Variant& v);
  void assign_all(const Variant& fields, const Variant& values);
  void add_new();
  void update();
  void before_move();
  void bulk_start(const Variant& start);
  // Reads a text's rows into a new Impl and opens on it.
  void open_text(const Ref<Connection>& conn, const std::string& text,
                 std::span<const Variant> params, bool native, int command_type);
  std::unique_ptr<Impl> new_impl(const Ref<Connection>& conn, int command_type);
  Variant kept_value(int index, bool underlying);
  std::unique_ptr<Impl> impl_;
  std::vector<Ref<Field>> fields_;
};

}  // namespace tessela::rs
