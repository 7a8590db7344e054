// What a database engine behind the record-set layer implements: one connection class and
// one factory, registered under the word a connection string's `Provider=` names. The
// object model (recordset.h) is written only against these declarations; the data classes
// never include this header.
//
// Every member throws tessela::Failure on failure, with a number of tessela::dberr and the
// engine's own text (never a password).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/object.h"
#include "core/variant.h"

namespace tessela::rs {

class Parameter;

// One result column, described once per statement.
struct ColumnInfo {
  std::string name;             // as the statement names it
  std::string upper;            // the name in upper case, for lookups by name
  VarType type = VarType::Any;  // from the declared type; Any: each value by its own kind
  std::string origin;           // the base-table column it reads; empty for an expression
  bool key = false;             // part of the base table's primary key
  bool hidden = false;          // a row key the provider added; not a field of the set
  bool long_data = false;       // described as long data (a LOB such as Oracle's CLOB)
  int width = 0;                // declared width of a text column, in characters; 0: none
};

// Refuses (dberr::kTruncated) a text value longer than the column's declared width, counted
// in characters; the value is one already converted to the column's type.
void check_width(const ColumnInfo& column, const Variant& value);

// A value as the engine stores it. A text or blob keeps its bytes in its set's `bytes`.
struct Cell {
  enum Kind : std::uint8_t { kNull, kInteger, kReal, kText, kBlob };
  Kind kind = kNull;
  std::uint32_t size = 0;  // bytes of a text or blob
  union {
    std::int64_t integer = 0;
    double real;
    std::size_t offset;  // of a text or blob in `bytes`
  };
};

// The rows of one statement, read in full and kept as stored; each value takes its
// column's type only when it is read (to_variant).
struct ResultSet {
  std::vector<ColumnInfo> columns;  // hidden columns come last
  std::vector<Cell> cells;          // row-major, columns.size() cells per row
  std::string bytes;                // the texts and blobs of the cells
  // The one table every base column comes from (empty when none or several), and whether
  // the columns hold its whole primary key, so that a row can be found again to update it.
  std::string table;
  bool keyed = false;
  long changed = 0;  // rows the text's statements changed (a text of writes gives no rows)

  std::size_t rows() const { return columns.empty() ? 0 : cells.size() / columns.size(); }
  std::string_view text(const Cell& c) const { return {bytes.data() + c.offset, c.size}; }
  // Empties the set, keeping the memory it holds for the next rows.
  void clear();
  void add_null() { cells.emplace_back(); }
  void add_integer(std::int64_t v) {
    Cell& c = cells.emplace_back();
    c.kind = Cell::kInteger;
    c.integer = v;
  }
  void add_real(double v) {
    Cell& c = cells.emplace_back();
    c.kind = Cell::kReal;
    c.real = v;
  }
  void add_text(Cell::Kind kind, const char* data, std::size_t size) {
    Cell& c = cells.emplace_back();
    c.kind = kind;
    c.size = static_cast<std::uint32_t>(size);
    c.offset = bytes.size();
    bytes.append(data, size);
  }
};

// A stored value as the column's type reads: integers as Integer (16-bit columns) or Long,
// a whole number past 32 bits as Double, reals as Double, dates from their text, NULL as
// Null; a value the type cannot hold, and every value of an Any column, by its storage.
Variant to_variant(const Cell& c, std::string_view text, VarType type);
// The same into a Variant held, reusing its memory (a text's buffer); the kinds every scan
// reads inline, the rest by read_other_value.
void read_other_value(const Cell& c, std::string_view text, VarType type, Variant& into);
[[gnu::always_inline]] inline void read_value(const Cell& c, std::string_view text, VarType type,
                                              Variant& into) {
  const bool any = type == VarType::Any;
  if (c.kind == Cell::kText && (any || type == VarType::String)) return into.set_text(text);
  if (c.kind == Cell::kReal && (any || type == VarType::Double)) return into.set_double(c.real);
  if (c.kind == Cell::kInteger && (any || type == VarType::Long) && c.integer >= INT32_MIN &&
      c.integer <= INT32_MAX)
    return into.set_long(static_cast<std::int32_t>(c.integer));
  if (c.kind == Cell::kInteger && type == VarType::Integer && c.integer >= INT16_MIN &&
      c.integer <= INT16_MAX)
    return into.set_integer(static_cast<std::int16_t>(c.integer));
  read_other_value(c, text, type, into);
}

struct QueryOptions {
  int max_rows = 0;         // 0 = every row
  bool for_update = false;  // fill origins, keys, `table` and `keyed`
  bool native = false;      // the text is in the engine's own dialect: run as written
};

// A row of `table` found again by its key columns' values (as stored, their bytes in `bytes`).
struct RowKey {
  std::string_view table;
  std::vector<std::string_view> columns;
  std::vector<Cell> values;
  std::string_view bytes;
};

// One row to insert into `table`: `columns` = `values`.
struct RowInsert {
  std::string_view table;
  std::vector<std::string_view> columns;
  std::vector<Variant> values;
};

// A change of the row `key` finds, only while `columns` still hold `originals` (as stored,
// their bytes in key.bytes): an update sets them to `values`, a delete removes the row.
struct RowChange {
  RowKey key;
  std::vector<std::string_view> columns;
  std::vector<Cell> originals;
  std::vector<bool> long_data;  // per column of `columns`: ColumnInfo::long_data
  std::vector<Variant> values;  // an update's
};

// A value as it is bound, and so as it is stored: numbers and Booleans as integers or
// reals, dates as their 'yyyy-mm-dd HH:MM:SS' text, Empty as NULL; a text's bytes go to
// `bytes`. Failure 13 for an object or an array.
Cell to_cell(const Variant& v, std::string& bytes);

// The native statements of a transaction; a savepoint's name follows its text. An empty
// `begin`: the engine runs no transaction through the provider; an empty `release`: a
// savepoint ends only with its transaction.
struct TransactionTexts {
  std::string_view begin = "BEGIN", commit = "COMMIT", rollback = "ROLLBACK";
  std::string_view savepoint = "SAVEPOINT ", release = "RELEASE SAVEPOINT ",
                   rollback_to = "ROLLBACK TO SAVEPOINT ";
};

class ProviderConnection {
 public:
  virtual ~ProviderConnection() = default;

  // The engine in lower case ("sqlite"): names the schema script that applies.
  virtual std::string engine() const = 0;
  // Whether a text holding a NUL byte is stored and read back whole; where it is not (a
  // driver that cuts it there), the layer refuses such a value before anything is written.
  virtual bool text_keeps_nul() const { return true; }
  // Seconds a statement may run, waiting for locks included; 0 = no limit.
  virtual void set_command_timeout(int seconds) = 0;

  // Runs a text, in the SQL Server dialect unless `native`; rows are discarded. `params`
  // go to its ? markers in order. Returns the number of rows changed.
  virtual long execute(std::string_view text, std::span<const Variant> params, bool native) = 0;
  // Runs a text, in the SQL Server dialect unless `options.native`, and reads its rows into
  // `out` (cleared first, its memory reused).
  virtual void query(std::string_view text, std::span<const Variant> params,
                     const QueryOptions& options, ResultSet& out) = 0;
  // The same for a text of several statements: the rows of each statement that gives
  // columns go to a set of their own in `out` (cleared first), in order, described for
  // reading only (no origins or keys); at most `max_rows` rows each when not 0.
  virtual void query_sets(std::string_view text, std::span<const Variant> params, int max_rows,
                          std::vector<ResultSet>& out) = 0;
  // Describes a whole table as a writable read of it would (columns keyed, `table`, `keyed`),
  // reading no rows; a table without a primary key gets a hidden row-key column.
  virtual void describe_table(std::string_view table, ResultSet& out) = 0;
  // Reads the table's rows (at most `max_rows` when not 0), columns as describe_table gives.
  virtual void read_table(std::string_view table, int max_rows, ResultSet& out) = 0;

  // Inserts one row; returns its row id when the engine has one to give (0 for a view, or a
  // table without row ids), so that it can be read back.
  virtual std::int64_t insert_row(const RowInsert& row) = 0;
  // Updates one row; false when no row matched (the row was changed or deleted since it was
  // read), with nothing written.
  virtual bool update_row(const RowChange& change) = 0;
  // Deletes the row; false when no row matched, with nothing deleted.
  virtual bool delete_row(const RowChange& change) = 0;
  // Reads back into `row` the `columns` (NULL for one without an origin) of the row with row
  // id `rowid`, or when it is 0 of the row `key` finds; false when there is none.
  virtual bool read_row(const RowKey& key, std::span<const ColumnInfo> columns, std::int64_t rowid,
                        ResultSet& row) = 0;

  // Runs a stored procedure: input parameters go in by name, output parameters are filled
  // by name. Fails when there is no procedure of that name.
  virtual void call_procedure(std::string_view name, std::span<const Ref<Parameter>> params) = 0;

  // One operation of the layer's user made of several of these calls (an oid taken and a row
  // written through a set): what is known of tables is looked at against the schema once for
  // all of them, where that is cheapest. Operation holds one for a scope; they nest.
  virtual void begin_operation() {}
  virtual void end_operation() {}
  class Operation {
   public:
    explicit Operation(ProviderConnection& c) : c_(c) { c_.begin_operation(); }
    ~Operation() { c_.end_operation(); }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

   private:
    ProviderConnection& c_;
  };

  // Transactions, nested as the classic object model nests them: the first level is the
  // engine's own transaction, deeper levels are savepoints. begin_transaction returns the new
  // level; commit and rollback end the innermost one, and fail with no_transaction_failure()
  // when none is open. A failed commit of the first level rolls it back, so that no level is
  // left open that the engine no longer holds. A wrapper of another provider forwards these.
  virtual int begin_transaction();
  virtual void commit_transaction();
  virtual void rollback_transaction();
  virtual int transaction_level() const { return level_; }

  // Pooling (recordset/pool.h). recycle() readies a connection its user has closed for a
  // later open with the same string, as a new connection would be: any transaction left open
  // rolled back, the session's state cleared and its set-up sent again. False when this
  // connection cannot be made so (the default: it is closed instead).
  virtual bool recycle() { return false; }
  // A cheap check, before a kept connection is handed out again, that it still works.
  virtual bool alive() { return true; }

 protected:
  virtual TransactionTexts transaction_texts() const { return {}; }
  // After the engine's transaction ended without these calls (a pooled connection's reset).
  void forget_transactions() { level_ = 0; }

 private:
  int level_ = 0;
};

// The Variant type of a parameter's classic type code (adInteger → Long, ...); Any for codes
// without one.
VarType parameter_value_type(int type);

struct ConnectionSettings {
  std::string connection_string;  // as the caller gave it
  std::string user, password;     // empty unless given apart from the string
  int connection_timeout = 15;    // seconds; 0 = no limit
  int command_timeout = 30;       // seconds; 0 = no limit
};

using ProviderFactory = std::unique_ptr<ProviderConnection> (*)(const ConnectionSettings&);

// Registers the provider a connection string selects with `Provider=word` (case ignored);
// the word "ODBC" also takes every string that names no registered provider.
void register_provider(std::string word, ProviderFactory factory);

// Opens a connection through the provider the string selects. Fails with dberr::kOther when
// no provider takes it.
std::unique_ptr<ProviderConnection> open_provider(const ConnectionSettings& settings);

// Registers a provider at static initialisation: static const ProviderRegistrar k("SQLite", f);
struct ProviderRegistrar {
  ProviderRegistrar(const char* word, ProviderFactory factory) { register_provider(word, factory); }
};

}  // namespace tessela::rs
