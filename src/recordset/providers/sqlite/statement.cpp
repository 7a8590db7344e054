/*
 * Turns SQL text into compiled statements, fills their markers and copies result rows into a
 * ResultSet. Prepared hands out a part, bind_value or bind_cell sets its markers, the caller steps
 * it, describe names its columns and read_rows collects the rows. Compile and bind errors are
 * thrown through check, while read_rows hands the step's code back for its caller to check.
 */
#include "recordset/providers/sqlite/statement.h"

#include <sqlite3.h>

#include <cstdint>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/engines/sqlite.h"

namespace tessela::rs::sqlite {

Prepared::Prepared(sqlite3* db, std::string text) : db_(db), text_(std::move(text)) {
  // A throw here skips the destructor, but a failed compile leaves st null and parts_ still empty.
  part(0);  // a text that does not compile fails at once
}

// Compiles forward from next_ until part i exists, so asking for part 2 first compiles 0 and 1.
// The statements stay owned by parts_.
sqlite3_stmt* Prepared::part(std::size_t i) {
  while (parts_.size() <= i && next_ < text_.size()) {
    sqlite3_stmt* st = nullptr;
    const char* at = text_.data() + next_;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, at, static_cast<int>(text_.size() - next_),
                                SQLITE_PREPARE_PERSISTENT, &st, &tail);
    // Checked before next_ moves, so a later call tries the failed statement again instead of
    // skipping it.
    check(rc, db_);
    // For "SELECT 1; SELECT 2" the first pass leaves next_ at 9, just after the semicolon. A tail
    // that did not advance ends the text, which keeps the loop finite.
    next_ = tail && tail > at ? static_cast<std::size_t>(tail - text_.data()) : text_.size();
    if (st) parts_.push_back(st);  // null for a part of blanks and comments only
  }
  return i < parts_.size() ? parts_[i] : nullptr;
}

std::size_t Prepared::markers() {
  std::size_t n = 0;
  // part() passes over blank stretches, so null means the end of the text.
  for (std::size_t i = 0; sqlite3_stmt* st = part(i); ++i)
    n += static_cast<std::size_t>(sqlite3_bind_parameter_count(st));
  return n;
}

Prepared::~Prepared() {
  for (auto* st : parts_) sqlite3_finalize(st);
}

void bind_value(sqlite3* db, sqlite3_stmt* st, int index, const Variant& v) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case VarType::Empty:
    case VarType::Null:
      rc = sqlite3_bind_null(st, index);
      break;
    case VarType::Integer:
    case VarType::Long:
      rc = sqlite3_bind_int64(st, index, v.to_long());
      break;
    case VarType::Boolean:
      rc = sqlite3_bind_int(st, index, v.to_bool() ? 1 : 0);
      break;
    case VarType::Double:
      rc = sqlite3_bind_double(st, index, v.to_double());
      break;
    case VarType::Date: {
      std::string s = v.to_date().iso();
      // The ISO text is a local that dies with this case, so SQLite has to take its own copy.
      rc = sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
    }
    case VarType::String: {
      const std::string& s = *v.if_string();
      rc = sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
      break;
    }
    default:
      throw Failure::TypeMismatch();
  }
  check(rc, db);
}

void check(int rc, sqlite3* db) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  // The message is the connection's latest, so no other call on db may come between the failure
  // and this.
  throw engines::sqlite_failure(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

void bind_cell(sqlite3* db, sqlite3_stmt* st, int index, const Cell& c, std::string_view bytes) {
  int rc;
  switch (c.kind) {
    case Cell::kNull:
      rc = sqlite3_bind_null(st, index);
      break;
    case Cell::kInteger:
      rc = sqlite3_bind_int64(st, index, c.integer);
      break;
    case Cell::kReal:
      rc = sqlite3_bind_double(st, index, c.real);
      break;
    case Cell::kText:
      // SQLite keeps the pointer: the buffer behind `bytes` must neither move nor be freed while
      // the binding is in use.
      rc = sqlite3_bind_text(st, index, bytes.data() + c.offset, static_cast<int>(c.size),
                             SQLITE_STATIC);
      break;
    default:
      rc = sqlite3_bind_blob(st, index, bytes.data() + c.offset, static_cast<int>(c.size),
                             SQLITE_STATIC);
  }
  check(rc, db);
}

namespace {
// Stores an offset, not a pointer, because `bytes` may reallocate as it grows. With 10 bytes
// already held, "abc" gets offset 10 and size 3.
void keep(Cell::Kind kind, const char* p, sqlite3_value* v, Cell& c, std::string& bytes) {
  c.kind = kind;
  c.size = static_cast<std::uint32_t>(sqlite3_value_bytes(v));
  c.offset = bytes.size();
  bytes.append(p, c.size);
}

// Column i of the current row into c, a text's or blob's bytes appended to `bytes`.
void read_cell(sqlite3_stmt* st, int i, Cell& c, std::string& bytes) {
  // One value handle per cell: cheaper than a column call per question.
  sqlite3_value* v = sqlite3_column_value(st, i);
  // The type of this stored value, not the column's declared one: it can differ from row to row.
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      c.kind = Cell::kInteger;
      c.integer = sqlite3_value_int64(v);
      break;
    case SQLITE_FLOAT:
      c.kind = Cell::kReal;
      c.real = sqlite3_value_double(v);
      break;
    case SQLITE_TEXT:  // the bytes asked for first: that may convert the value, and size it
      keep(Cell::kText, reinterpret_cast<const char*>(sqlite3_value_text(v)), v, c, bytes);
      break;
    case SQLITE_BLOB:
      keep(Cell::kBlob, static_cast<const char*>(sqlite3_value_blob(v)), v, c, bytes);
      break;
    default:
      c.kind = Cell::kNull;
  }
}
}  // namespace

void describe(sqlite3_stmt* st, const Dbms& dbms, std::vector<ColumnInfo>& out) {
  int n = sqlite3_column_count(st);
  out.clear();
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    ColumnInfo& c = out.emplace_back();
    const char* name = sqlite3_column_name(st, i);
    c.name = name ? name : "";
    c.upper = text::upper(c.name);
    // Null for an expression such as count(*), which has no declared type.
    const char* declared = sqlite3_column_decltype(st, i);
    c.type = dbms.declared_type(declared ? declared : "");
    c.width = dbms.declared_width(declared ? declared : "");
  }
}

std::vector<ColumnOrigin> origins(sqlite3_stmt* st) {
  int n = sqlite3_column_count(st);
  std::vector<ColumnOrigin> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* origin = sqlite3_column_origin_name(st, i);
    const char* table = sqlite3_column_table_name(st, i);
    // An expression keeps its slot with both names empty, so indexes still match the result
    // columns.
    if (!origin || !table) continue;
    out[static_cast<std::size_t>(i)].table = table;
    out[static_cast<std::size_t>(i)].column = origin;
  }
  return out;
}

// The row that `rc` announces is copied before stepping, since a step invalidates its values. With
// three rows and max_rows 2, it returns SQLITE_ROW with the third current but unread, and passing
// that code back in resumes there. out.columns must be filled beforehand, as it sets the cells per
// row.
int read_rows(sqlite3_stmt* st, int rc, int max_rows, ResultSet& out) {
  const int n = static_cast<int>(out.columns.size());
  int rows = 0;
  while (rc == SQLITE_ROW && (max_rows <= 0 || rows < max_rows)) {
    for (int i = 0; i < n; ++i) read_cell(st, i, out.cells.emplace_back(), out.bytes);
    ++rows;
    rc = sqlite3_step(st);
  }
  return rc;
}

}  // namespace tessela::rs::sqlite
