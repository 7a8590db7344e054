/*
 * Wraps one ODBC statement handle: binds values to its markers, runs a text, and turns what the
 * driver returns into Variants or ResultSet cells. Bound values sit in bound_, one slot per
 * marker, because the driver keeps their addresses and reads or writes them at execution. After
 * execute(), describe() records in sql_types_ how each column is to be read, and read_rows()
 * relies on that list, so it has to come first. Long values are collected piece by piece in
 * buffer_, which the next cell overwrites. reset() drops the cursor and the bindings so that the
 * same handle can run another text.
 */
#include "recordset/providers/odbc/statement.h"

#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <type_traits>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/engines/dbms.h"

namespace tessela::rs::odbc {

// The driver gets the address of this field as an SQLLEN pointer. Where long is narrower than
// SQLLEN, as on 64-bit Windows, the build stops here.
static_assert(std::is_same_v<SQLLEN, long>, "BoundValue::indicator is an SQLLEN");

namespace {
constexpr std::size_t kOutputText = 4000;  // bytes an output parameter's text may take

// Tests the length and the separators only, not the digits, so it recognises the layout of
// "2024-01-05 10:20:30" without proving that the date exists.
bool canonical_date(std::string_view s) {
  return s.size() == 19 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' &&
         s[16] == ':';
}

// A date-time text as the database writes it: the stored form, a fraction of a second after
// it, or another form Date reads. Empty when it is no date.
std::optional<Date> read_date(std::string_view s) {
  // "2024-01-05 10:20:30.250" is cut to its first 19 characters. A text whose first 19 characters
  // have another layout goes to Date::parse whole.
  if (s.size() > 19 && s[19] == '.' && canonical_date(s.substr(0, 19))) s = s.substr(0, 19);
  return Date::parse(s);
}

// The drivers cut a text at a NUL byte (psqlODBC when storing, the SQLite driver when reading
// back): such a text is refused rather than stored short.
const std::string& no_nul(const std::string& s) {
  if (s.find('\0') != std::string::npos) throw Failure::InvalidArgument();
  return s;
}

}  // namespace

// Gives the type a column is announced with, not how its cells are read: a BIGINT column is a Long
// here, while append_cell still fetches it as 64 bits. Types not listed, binary ones included,
// count as String.
VarType value_type(short sql_type) {
  switch (sql_type) {
    case SQL_BIT:
      return VarType::Boolean;
    case SQL_TINYINT:
    case SQL_SMALLINT:
      return VarType::Integer;
    case SQL_INTEGER:
    case SQL_BIGINT:
      return VarType::Long;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return VarType::Double;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME:
      return VarType::Date;
    default:
      return VarType::String;
  }
}

// A failed allocation leaves no statement to ask, so the error is read from the connection handle.
Statement::Statement(void* dbc, const ErrorContext& context) : context_(context) {
  SQLHSTMT h = nullptr;
  odbc::check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_HANDLE_DBC, dbc, context_);
  handle_ = h;
}

Statement::~Statement() {
  if (handle_) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
}

// Markers count from 1 and the span from 0. The full count goes along with each value so that
// bound_ gets its final size at the first one.
void Statement::bind(std::span<const Variant> values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    bind_input(static_cast<int>(i + 1), values[i], values.size());
}

// Binds one value by its own type. The value has to outlive the execution: a String is bound in
// place, without a copy, while numbers and dates are held in the marker's slot.
void Statement::bind_input(int at, const Variant& v, std::size_t markers) {
  // Sized once for every marker: the driver keeps pointers into the buffers.
  if (bound_.size() != markers) bound_.assign(markers, BoundValue{});
  {
    BoundValue& b = bound_[static_cast<std::size_t>(at - 1)];
    auto marker = static_cast<SQLUSMALLINT>(at);
    auto* ind = &b.indicator;
    SQLRETURN rc = SQL_SUCCESS;
    switch (v.type()) {
      case VarType::Empty:
      case VarType::Null:
        b.indicator = SQL_NULL_DATA;
        // A null carries no type of its own, so a VARCHAR of length 1 is declared. The indicator
        // alone tells the driver that there is no value, hence no buffer.
        rc = SQLBindParameter(handle_, marker, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0,
                              nullptr, 0, ind);
        break;
      case VarType::Integer:
        b.integer = v.to_integer();
        // The buffer is 64 bits wide for each whole number; only the declared SQL type differs,
        // and the driver converts between the two.
        rc = SQLBindParameter(handle_, marker, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_SMALLINT, 0, 0,
                              &b.integer, 0, ind);
        break;
      case VarType::Long:
      case VarType::Boolean:
        b.integer = v.type() == VarType::Boolean ? (v.to_bool() ? 1 : 0) : v.to_long();
        rc = SQLBindParameter(handle_, marker, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 0, 0,
                              &b.integer, 0, ind);
        break;
      case VarType::Double:
        b.real = v.to_double();
        rc = SQLBindParameter(handle_, marker, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                              &b.real, 0, ind);
        break;
      case VarType::Date:
        // The ISO text is a temporary, so it is kept in the slot: the driver reads it at
        // execution, after this call has returned.
        b.text = v.to_date().iso();
        b.indicator = static_cast<SQLLEN>(b.text.size());
        rc = SQLBindParameter(handle_, marker, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 19,
                              0, b.text.data(), static_cast<SQLLEN>(b.text.size()), ind);
        break;
      case VarType::String: {
        const std::string& s = no_nul(*v.if_string());
        b.indicator = static_cast<SQLLEN>(s.size());
        // Long texts as LONGVARCHAR: SQL Server refuses a VARCHAR past 8000 bytes.
        SQLSMALLINT type = s.size() > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR;
        // An empty text declares a column size of 1, since drivers may refuse a size of 0. The
        // indicator stays 0, so the value still arrives as an empty text and not as null.
        rc = SQLBindParameter(handle_, marker, SQL_PARAM_INPUT, SQL_C_CHAR, type,
                              s.empty() ? 1 : s.size(), 0, const_cast<char*>(s.data()),
                              static_cast<SQLLEN>(s.size()), ind);
        break;
      }
      default:
        throw Failure::TypeMismatch();
    }
    check(rc);
  }
}

// Binds a stored cell, whose text or blob is a range of `bytes`. Unlike bind_input it copies that
// range into the slot, so `bytes` need not outlive the call. Whole numbers are declared BIGINT
// because a cell holds 64 bits. Other kinds are bound as null.
void Statement::bind_cell(int at, const Cell& cell, std::string_view bytes, std::size_t markers) {
  if (bound_.size() != markers) bound_.assign(markers, BoundValue{});
  BoundValue& b = bound_[static_cast<std::size_t>(at - 1)];
  auto marker = static_cast<SQLUSMALLINT>(at);
  SQLRETURN rc;
  switch (cell.kind) {
    case Cell::kInteger:
      b.integer = cell.integer;
      rc = SQLBindParameter(handle_, marker, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                            &b.integer, 0, &b.indicator);
      break;
    case Cell::kReal:
      b.real = cell.real;
      rc = SQLBindParameter(handle_, marker, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                            &b.real, 0, &b.indicator);
      break;
    case Cell::kText:
    case Cell::kBlob: {
      b.text.assign(bytes.substr(cell.offset, cell.size));
      b.indicator = static_cast<SQLLEN>(b.text.size());
      bool blob = cell.kind == Cell::kBlob;
      rc = SQLBindParameter(handle_, marker, SQL_PARAM_INPUT, blob ? SQL_C_BINARY : SQL_C_CHAR,
                            blob                   ? SQL_VARBINARY
                            : b.text.size() > 4000 ? SQL_LONGVARCHAR
                                                   : SQL_VARCHAR,
                            b.text.empty() ? 1 : b.text.size(), 0, b.text.data(),
                            static_cast<SQLLEN>(b.text.size()), &b.indicator);
      break;
    }
    default:
      b.indicator = SQL_NULL_DATA;
      rc = SQLBindParameter(handle_, marker, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0,
                            nullptr, 0, &b.indicator);
  }
  check(rc);
}

// Binds a procedure's parameter by its declared `type`, not by the type of the value. The driver
// writes the result into the same slot, where output() finds it, so nothing may resize or clear
// bound_ between the two.
void Statement::bind_output(int marker, const Variant& value, VarType type, bool input,
                            std::size_t markers) {
  if (bound_.size() != markers) bound_.assign(markers, BoundValue{});
  BoundValue& b = bound_[static_cast<std::size_t>(marker - 1)];
  auto* ind = &b.indicator;
  // An output-only parameter starts as null whatever `value` holds.
  bool null = !input || value.is_null() || value.is_empty();
  SQLSMALLINT direction = input ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_OUTPUT;
  SQLRETURN rc;
  switch (type) {
    case VarType::Integer:
    case VarType::Long:
    case VarType::Boolean:
      b.integer = null ? 0 : value.convert(VarType::Long).to_long();
      b.indicator = null ? SQL_NULL_DATA : 0;
      rc = SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(marker), direction, SQL_C_SBIGINT,
                            type == VarType::Integer ? SQL_SMALLINT : SQL_INTEGER, 0, 0, &b.integer,
                            0, ind);
      break;
    case VarType::Double:
      b.real = null ? 0 : value.to_double();
      b.indicator = null ? SQL_NULL_DATA : 0;
      rc = SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(marker), direction, SQL_C_DOUBLE,
                            SQL_DOUBLE, 0, 0, &b.real, 0, ind);
      break;
    default: {
      std::string in = null                            ? std::string()
                       : value.type() == VarType::Date ? value.to_date().iso()
                                                       : value.to_string();
      no_nul(in);
      // Leaves room for the answer as well as the input, plus a closing NUL: no input gives 4001
      // bytes, an input of 5000 bytes gives 5001. The column size declared below leaves the NUL
      // out, except for a date, which declares 19.
      b.text.assign(std::max(kOutputText, in.size()) + 1, '\0');
      b.text.replace(0, in.size(), in);
      b.indicator = null ? SQL_NULL_DATA : static_cast<SQLLEN>(in.size());
      rc = SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(marker), direction, SQL_C_CHAR,
                            type == VarType::Date ? SQL_TYPE_TIMESTAMP : SQL_VARCHAR,
                            type == VarType::Date ? 19 : b.text.size() - 1, 0, b.text.data(),
                            static_cast<SQLLEN>(b.text.size()), ind);
    }
  }
  check(rc);
}

// Reads what the driver left in the slot after execution. It must be called before reset(), which
// empties bound_.
Variant Statement::output(int marker, VarType type) const {
  const BoundValue& b = bound_[static_cast<std::size_t>(marker - 1)];
  if (b.indicator == SQL_NULL_DATA) return Variant::null();
  switch (type) {
    case VarType::Integer:
    case VarType::Long:
    case VarType::Boolean:
      // A whole number outside 32 bits, such as 3000000000, is returned as a Double instead of
      // being cut.
      if (b.integer >= INT32_MIN && b.integer <= INT32_MAX)
        return Variant(static_cast<int>(b.integer));
      return Variant(static_cast<double>(b.integer));
    case VarType::Double:
      return Variant(b.real);
    default: {
      // The indicator gives the full length even when the text was truncated: 6000 reported for a
      // 4001-byte buffer yields 4000 bytes. A negative SQL_NO_TOTAL becomes a huge number in the
      // cast and is limited the same way.
      auto n = std::min<std::size_t>(static_cast<std::size_t>(b.indicator), b.text.size() - 1);
      std::string s = b.text.substr(0, n);
      // A text that does not read as a date is returned as a String, not refused.
      if (type == VarType::Date)
        if (auto d = read_date(s)) return Variant(*d);
      return Variant(std::move(s));
    }
  }
}

// ODBC answers SQL_NO_DATA when a searched UPDATE or DELETE touched no row, so false means that
// nothing was affected.
bool Statement::execute(const std::string& sql) {
  SQLRETURN rc = SQLExecDirect(handle_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                               static_cast<SQLINTEGER>(sql.size()));
  check(rc);
  return rc != SQL_NO_DATA;
}

// Returns -1 when the call fails, the same number drivers use for a count they do not know.
long Statement::row_count() const {
  SQLLEN n = -1;
  if (!SQL_SUCCEEDED(SQLRowCount(handle_, &n))) return -1;
  return static_cast<long>(n);
}

// Moves to the next result of a batch or procedure, and false means there is none. An error raised
// by a later statement of the batch surfaces here, not in execute(). The new result has its own
// columns, so describe() is needed again before its rows are read.
bool Statement::more_results() {
  SQLRETURN rc = SQLMoreResults(handle_);
  check(rc);
  return rc != SQL_NO_DATA;
}

short Statement::column_count() const {
  SQLSMALLINT n = 0;
  check(SQLNumResultCols(handle_, &n));
  return n;
}

// Fills `out` for the caller and sql_types_ for read_rows(). The two can differ: a column may be
// announced as Long yet read as SQL_DECIMAL.
void Statement::describe(std::vector<ColumnInfo>& out) {
  short n = column_count();
  out.clear();
  out.reserve(static_cast<std::size_t>(n));
  std::vector<short>& types = sql_types_;
  types.assign(static_cast<std::size_t>(n), 0);
  for (short i = 1; i <= n; ++i) {
    SQLCHAR name[512];
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    check(SQLDescribeCol(handle_, static_cast<SQLUSMALLINT>(i), name, sizeof name, &name_length,
                         &type, &size, &digits, &nullable));
    ColumnInfo c;
    // The driver reports the full length of a name even when it had to cut it, so the length is
    // limited to the 511 bytes that fit before the NUL.
    c.name.assign(reinterpret_cast<const char*>(name),
                  std::min<std::size_t>(static_cast<std::size_t>(name_length), sizeof name - 1));
    c.upper = text::upper(c.name);
    c.type = value_type(type);
    c.long_data = type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR || type == SQL_LONGVARBINARY;
    short read = type;
    // With spelt_by_ set, numeric columns are marked SQL_DECIMAL, which makes append_cell fetch
    // them as text and choose the kind for each cell. A cell that is no number then stays text.
    if (spelt_by_) {
      if (c.type == VarType::Integer || c.type == VarType::Long || c.type == VarType::Double) {
        read = SQL_DECIMAL;
      } else if (c.type == VarType::String && !c.long_data &&
                 spelt_by_->declared_type(attribute(i, SQL_DESC_TYPE_NAME)) == VarType::Double) {
        // The driver called this column a string, but its declared type name stands for a number,
        // so it is announced as Double and read like the other numeric columns.
        read = SQL_DECIMAL;
        c.type = VarType::Double;
      }
    }
    types[static_cast<std::size_t>(i - 1)] = read;
    out.push_back(std::move(c));
  }
}

// Returns an empty text when the driver does not supply the attribute; describe() then works with
// an empty type name.
std::string Statement::attribute(int column, int field) const {
  char buf[512] = {};
  SQLSMALLINT length = 0;
  SQLRETURN rc =
      SQLColAttribute(handle_, static_cast<SQLUSMALLINT>(column), static_cast<SQLUSMALLINT>(field),
                      buf, sizeof buf, &length, nullptr);
  if (!SQL_SUCCEEDED(rc)) return {};
  return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buf - 1));
}

// Collects one cell in buffer_ and returns false for a null, which keeps null apart from an empty
// text. A text of 2500 bytes takes three calls, adding 1023, 1023 and 454 bytes.
bool Statement::text_cell(int column, bool binary) {
  buffer_.clear();
  char buf[1024];
  const SQLSMALLINT type = binary ? SQL_C_BINARY : SQL_C_CHAR;
  const std::size_t chunk = binary ? sizeof buf : sizeof buf - 1;  // a text ends with a NUL
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc =
        SQLGetData(handle_, static_cast<SQLUSMALLINT>(column), type, buf, sizeof buf, &ind);
    // The previous piece was the last one, so what has been collected is complete.
    if (rc == SQL_NO_DATA) return true;
    check(rc);
    if (ind == SQL_NULL_DATA) return false;
    // Truncated (01004): the buffer is full and the rest follows in the next call.
    if (rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind > static_cast<SQLLEN>(chunk))) {
      // Only the first indicator is the whole length; later ones count what is left.
      if (ind != SQL_NO_TOTAL && buffer_.empty()) buffer_.reserve(static_cast<std::size_t>(ind));
      buffer_.append(buf, chunk);
      continue;
    }
    // The last piece: the indicator is now the number of bytes in buf, without the NUL.
    buffer_.append(buf, static_cast<std::size_t>(ind));
    return true;
  }
}

// Adds exactly one cell, null included, so that the cells of a row stay in step with its columns.
// `sql_type` is the way of reading chosen by describe(), which may not be the driver's own type.
void Statement::append_cell(int column, short sql_type, ResultSet& out) {
  auto col = static_cast<SQLUSMALLINT>(column);
  switch (sql_type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: {
      std::int64_t v = 0;
      SQLLEN ind = 0;
      check(SQLGetData(handle_, col, SQL_C_SBIGINT, &v, 0, &ind));
      if (ind == SQL_NULL_DATA)
        out.add_null();
      else
        out.add_integer(v);
      return;
    }
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: {
      double v = 0;
      SQLLEN ind = 0;
      check(SQLGetData(handle_, col, SQL_C_DOUBLE, &v, 0, &ind));
      if (ind == SQL_NULL_DATA)
        out.add_null();
      else
        out.add_real(v);
      return;
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      if (!text_cell(column, true))
        out.add_null();
      else
        out.add_text(Cell::kBlob, buffer_.data(), buffer_.size());
      return;
    default:
      break;
  }
  if (!text_cell(column, false)) {
    out.add_null();
    return;
  }
  switch (sql_type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL: {  // as text: whole numbers stay integers, as SQLite keeps them
      const char* b = buffer_.data();
      const char* e = b + buffer_.size();
      std::int64_t i = 0;
      // Both conversions must use up the whole text. "12" becomes the integer 12; "12.50" stops at
      // the point, fails the first test and becomes the real 12.5; "abc" fails both and is added
      // as text.
      if (auto r = std::from_chars(b, e, i); r.ec == std::errc() && r.ptr == e) {
        out.add_integer(i);
        return;
      }
      double d = 0;
      if (auto r = std::from_chars(b, e, d); r.ec == std::errc() && r.ptr == e) {
        out.add_real(d);
        return;
      }
      break;
    }
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME:
      // Drops the fraction of a second so that timestamps have the 19-character stored form. Other
      // layouts are kept as the driver wrote them.
      if (buffer_.size() > 19 && buffer_[19] == '.' &&
          canonical_date(std::string_view(buffer_).substr(0, 19)))
        buffer_.resize(19);
      break;
    default:
      break;
  }
  out.add_text(Cell::kText, buffer_.data(), buffer_.size());
}

// Reads from the cursor's current position and returns the number of rows added. A `max_rows` of 0
// or less means no limit. At the limit it stops without another fetch, so the count does not tell
// whether more rows follow.
std::size_t Statement::read_rows(ResultSet& out, int max_rows) {
  const auto n = static_cast<int>(sql_types_.size());
  std::size_t rows = 0;
  while (max_rows <= 0 || rows < static_cast<std::size_t>(max_rows)) {
    SQLRETURN rc = SQLFetch(handle_);
    if (rc == SQL_NO_DATA) break;
    check(rc);
    // Columns are fetched from left to right, because many drivers allow SQLGetData only in rising
    // column order.
    for (int i = 0; i < n; ++i) append_cell(i + 1, sql_types_[static_cast<std::size_t>(i)], out);
    ++rows;
  }
  return rows;
}

// The driver must forget its pointers before the buffers behind them go, so bound_ is cleared
// last. Once it is empty, the next binding starts with fresh slots and no indicator is carried
// over from the previous text.
void Statement::reset() {
  SQLFreeStmt(handle_, SQL_CLOSE);
  SQLFreeStmt(handle_, SQL_RESET_PARAMS);
  bound_.clear();
}

}  // namespace tessela::rs::odbc
