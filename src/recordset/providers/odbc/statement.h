// One ODBC statement handle: values bound to its ? markers, typed columns read from its rows.
// Handles are void* and return codes short here (SQLHANDLE, SQLRETURN), so that no ODBC
// header leaks into ours.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"
#include "recordset/providers/odbc/error.h"
#include "recordset/providers/provider.h"

namespace tessela::rs {
class Dbms;
}

namespace tessela::rs::odbc {

// The Variant type an ODBC SQL type reads as: BIT → Boolean, TINYINT/SMALLINT → Integer,
// INTEGER/BIGINT → Long, REAL/FLOAT/DOUBLE/NUMERIC/DECIMAL → Double, DATE/TIME/TIMESTAMP →
// Date, anything else → String.
VarType value_type(short sql_type);

// A bound value with the buffer the driver reads it from.
struct BoundValue {
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
  long indicator = 0;  // SQLLEN
};

class Statement {
 public:
  // Allocates a handle on the connection `dbc` (an SQLHDBC); fails as check() maps it.
  Statement(void* dbc, const ErrorContext& context);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void* handle() const { return handle_; }
  // Checks a return code of a call on this handle.
  void check(short rc) const { odbc::check(rc, 3 /* SQL_HANDLE_STMT */, handle_, context_); }

  // Binds values to markers 1..n, each with its own type: Integer a SMALLINT, Long an
  // INTEGER, Boolean the INTEGER 1 or 0, Double a DOUBLE, Date its text 'yyyy-mm-dd HH:MM:SS'
  // as a TIMESTAMP, String its UTF-8 text, Empty and Null NULL (the indicator SQL_NULL_DATA).
  // Failure 13 for an object or an array, 5 for a text holding a NUL byte. The values must
  // stay until the statement has run.
  void bind(std::span<const Variant> values);
  // The same for one marker (from 1) of `markers` in all, for calls that mix inputs and outputs.
  void bind_input(int marker, const Variant& value, std::size_t markers);
  // Binds a value as a set stored it (keys and originals of a guarded UPDATE): integers as
  // BIGINT, reals as DOUBLE, texts (their bytes in `bytes`) as VARCHAR, blobs as VARBINARY.
  void bind_cell(int marker, const Cell& cell, std::string_view bytes, std::size_t markers);
  // Binds an output marker, its value going in first when `input`; output() reads it after
  // the run as `type` says.
  void bind_output(int marker, const Variant& value, VarType type, bool input, std::size_t markers);
  Variant output(int marker, VarType type) const;

  // Runs a text; false when it gave SQL_NO_DATA (a searched write that matched no row).
  bool execute(const std::string& sql);
  // Rows the last result changed (SQLRowCount; -1 when the driver cannot tell).
  long row_count() const;
  // Moves to the next result of a batch; false when there is none.
  bool more_results();
  short column_count() const;

  // Names and types of the current result's columns.
  void describe(std::vector<ColumnInfo>& out);
  // A column's attribute text (SQLColAttribute), e.g. SQL_DESC_BASE_TABLE_NAME.
  std::string attribute(int column, int field) const;

  // Appends rows of the current result to out.cells, one cell per column described last, up
  // to `max_rows` (0 = all), each as the driver gives it: integers and BIT as integers,
  // REAL/FLOAT/DOUBLE as reals, NUMERIC/DECIMAL as integers when whole and reals otherwise,
  // dates as their text without a fraction of a second (dates hold whole seconds), binaries
  // as blobs, everything else as UTF-8 text. Returns the rows read.
  std::size_t read_rows(ResultSet& out, int max_rows);

  // Closes the cursor and forgets the bound values, ready for the next text.
  void reset();

  // For a driver that types an expression by its first value and describes some declared
  // types as text (the SQLite driver): numbers are read as the text the driver holds and given
  // as the number it spells (an integer when whole, a text that is no number stays a text),
  // and so is a text column whose declared type `dbms` reads as a number.
  void read_numbers_as_spelt(const Dbms* dbms) { spelt_by_ = dbms; }

 private:
  void append_cell(int column, short sql_type, ResultSet& out);
  // The column's text (or bytes, with `binary`) into buffer_; false for NULL.
  bool text_cell(int column, bool binary);

  std::string buffer_;

  void* handle_ = nullptr;
  ErrorContext context_;
  std::vector<BoundValue> bound_;
  std::vector<short> sql_types_;  // how each column is read (SQL_DECIMAL: as spelt)
  const Dbms* spelt_by_ = nullptr;
};

}  // namespace tessela::rs::odbc
