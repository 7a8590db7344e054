// Compiled SQLite statements: binding values to markers, reading stored values, describing
// result columns.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"
#include "recordset/providers/provider.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tessela::rs::sqlite {

// The Variant type a declared column type reads as: DATE/TIME → Date, BIT/BOOL → Boolean,
// SMALLINT/TINYINT → Integer, other INT → Long, CHAR/TEXT/CLOB → String,
// REAL/FLOAT/DOUBLE/NUMERIC/DECIMAL/MONEY → Double; none or unknown → Any.
VarType declared_type(const char* declared);
// The width a declared text type gives in characters ("VARCHAR(60)" → 60); 0 for none.
int declared_width(const char* declared);

// A text compiled into its statements, in order: a batch has several, a text of blanks and
// comments none. Parts compile when first needed, so a batch may use what its earlier
// statements create. Compiling fails as check() maps it.
class Prepared {
 public:
  Prepared(sqlite3* db, std::string text);
  ~Prepared();
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  // Part i (from 0), compiled on first need; null past the last.
  sqlite3_stmt* part(std::size_t i);
  const std::string& text() const { return text_; }  // as SQLite compiles it
  // The ? markers of all parts (compiles them all).
  std::size_t markers();
  // Per part, the column each marker stores into (name, declared type and width; type Any
  // where it stores into none); filled by the session on first use.
  std::vector<std::vector<ColumnInfo>> marker_columns;
  std::vector<char> marker_columns_known;

 private:
  sqlite3* db_;
  std::string text_;
  std::size_t next_ = 0;  // where the text not yet compiled starts
  std::vector<sqlite3_stmt*> parts_;
};

// Resets a statement (and so ends it) when the scope ends, whatever happened.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* st) : st_(st) {}
  ~ResetOnExit();
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* st_;
};

// Binds v to marker `index` (from 1) with its own type: Integer, Long and Boolean (1/0) as
// integers, Double as a real, Date as its stored text 'yyyy-mm-dd HH:MM:SS', String as
// text, Empty and Null as NULL. Failure 13 for an object or an array. Strings are bound
// without a copy: v must outlive the statement's run.
void bind_value(sqlite3* db, sqlite3_stmt* st, int index, const Variant& v);
// Binds values to markers 1..n.
void bind_all(sqlite3* db, sqlite3_stmt* st, std::span<const Variant> values);

// Binds a stored value (its bytes in `bytes`) to marker `index`, exactly as it is stored.
void bind_cell(sqlite3* db, sqlite3_stmt* st, int index, const Cell& c, std::string_view bytes);

// Appends column i of the current row to out, as stored.
void append_cell(sqlite3_stmt* st, int i, ResultSet& out);

// Names and declared types of the result columns; with `origins`, also each column's base
// column, and returns the one table every base column comes from ("" when none, several,
// or a base column read twice).
std::string describe(sqlite3_stmt* st, bool origins, std::vector<ColumnInfo>& out);

// Appends rows to out.cells, from the row `rc` says the last step gave, until done or
// `max_rows` rows (0 = all). Returns the last step's result.
int read_rows(sqlite3_stmt* st, int rc, int max_rows, ResultSet& out);

// Where a statement's markers store their values: in an INSERT ... VALUES or an UPDATE ...
// SET, a marker that is a whole value stores into its column; every other marker (a
// comparison, part of an expression) into none. `columns` has one entry per marker: the
// column's name, or empty; with `by_position`, `positions` gives the column's place in the
// table instead (an INSERT without a column list).
struct MarkerTargets {
  std::string table;
  std::vector<std::string> columns;
  bool by_position = false;
  std::vector<int> positions;
};
MarkerTargets marker_targets(std::string_view sql);

// "name" with inner quotes doubled; a [bracketed] or dotted name is quoted part by part.
std::string quote(std::string_view name);

}  // namespace tessela::rs::sqlite
