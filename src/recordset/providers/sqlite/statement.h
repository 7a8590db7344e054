// Compiled SQLite statements: binding values to markers, reading stored values, describing
// result columns.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"
#include "recordset/transport.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tessela::rs::sqlite {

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

 private:
  sqlite3* db_;
  std::string text_;
  std::size_t next_ = 0;  // where the text not yet compiled starts
  std::vector<sqlite3_stmt*> parts_;
};

// Binds v to marker `index` (from 1) with its own type: Integer, Long and Boolean (1/0) as
// integers, Double as a real, Date as its stored text 'yyyy-mm-dd HH:MM:SS', String as
// text, Empty and Null as NULL. Failure 13 for an object or an array. Strings are bound
// without a copy: v must outlive the statement's run.
void bind_value(sqlite3* db, sqlite3_stmt* st, int index, const Variant& v);

// Binds a stored value (its bytes in `bytes`) to marker `index`, exactly as it is stored.
void bind_cell(sqlite3* db, sqlite3_stmt* st, int index, const Cell& c, std::string_view bytes);

// Names, types and declared widths of the result columns.
void describe(sqlite3_stmt* st, const Dbms& dbms, std::vector<ColumnInfo>& out);
// The base column each result column reads.
std::vector<ColumnOrigin> origins(sqlite3_stmt* st);

// Throws the failure for a result code that is no success (SQLITE_OK, SQLITE_ROW, SQLITE_DONE);
// reads the text from db (may be null).
void check(int rc, sqlite3* db);

// Appends rows to out.cells, from the row `rc` says the last step gave, until done or
// `max_rows` rows (0 = all). Returns the last step's result.
int read_rows(sqlite3_stmt* st, int rc, int max_rows, ResultSet& out);

}  // namespace tessela::rs::sqlite
