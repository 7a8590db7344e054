// The ODBC session's row writes: one INSERT or guarded UPDATE, and the read back of a row.
#include <sql.h>
#include <sqlext.h>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/providers/odbc/session.h"
#include "recordset/trace.h"

namespace tessela::rs::odbc {

using Kind = Engine::Kind;

// The name of the table's key column when the key is exactly one column; empty for a table not in
// written_ or with a composite key, and callers then treat the row as having no single id. The
// view points into written_, so it holds only while that entry does.
std::string_view Session::single_key(std::string_view table) const {
  auto it = written_.find(std::string(table));
  if (it == written_.end() || it->second.key.size() != 1) return {};
  return it->second.key.front();
}

// Returns the new row's integer id, or 0 when none could be learned. A table with key id and
// written columns a and b gives INSERT INTO t (a, b) VALUES (?, ?), with RETURNING id added where
// the engine has it; otherwise a second query asks for the identity.
std::int64_t Session::insert_row(const RowWrite& w) {
  std::string sql = "INSERT INTO " + target(w.table);
  if (w.columns.empty()) {
    sql += " DEFAULT VALUES";
  } else {
    std::string names, marks;
    for (auto c : w.columns) {
      names += (names.empty() ? "" : ", ") + quote(c);
      marks += marks.empty() ? "?" : ", ?";
    }
    sql += " (" + names + ") VALUES (" + marks + ")";
  }
  // The identity the database fills is the row id the layer finds the row again by.
  std::string_view key = single_key(w.table);
  // True only when the table has a single key and the caller gives it no value, compared without
  // regard to case. A key the caller wrote is not an identity the database filled.
  bool key_missing = !key.empty();
  for (auto c : w.columns) key_missing = key_missing && !text::iequals(c, key);
  std::int64_t rowid = 0;
  auto integer = [&](Statement& st) {
    ResultSet r;
    st.describe(r.columns);
    if (st.read_rows(r, 1) == 1 && r.cells[0].kind == Cell::kInteger) rowid = r.cells[0].integer;
  };
  if (engine_.returning() && key_missing) {
    sql += " RETURNING " + quote(key);
    run(sql, w.values, [&](Statement& st) -> long {
      st.execute(sql);
      integer(st);
      return 1;
    });
    return rowid;
  }
  long inserted = run(sql, w.values, [&](Statement& st) -> long {
    st.execute(sql);
    return st.row_count();
  });
  // SQLite gives every row a row id; elsewhere only an identity the database filled counts.
  // A view's trigger writes the row itself, and then the last row id is not this row's.
  const std::string look(engine_.identity_query());
  if (!look.empty() && inserted == 1 && (key_missing || engine_.kind() == Kind::Sqlite)) {
    run(look, {}, [&](Statement& st) -> long {
      st.execute(look);
      integer(st);
      return 1;
    });
  }
  return rowid;
}

// Changes the row only if it still holds the values read earlier; false means that no row matched,
// because it is gone or was changed meanwhile. The originals must run parallel to the columns, as
// each column gets one guard.
bool Session::update_row(const RowWrite& w) {
  std::string sql = "UPDATE " + target(w.table) + " SET ";
  for (std::size_t i = 0; i < w.columns.size(); ++i)
    sql += (i ? ", " : "") + quote(w.columns[i]) + " = ?";
  std::string where;
  for (auto k : w.key_columns) where += (where.empty() ? "" : " AND ") + quote(k) + " = ?";
  // Guarded by the values as read: NULL-safe, so that a NULL original matches.
  for (std::size_t i = 0; i < w.columns.size(); ++i) {
    const bool long_data = i < w.long_data.size() && w.long_data[i];
    where +=
        (where.empty() ? "" : " AND ") + engine_.null_safe_equals(quote(w.columns[i]), long_data);
  }
  sql += " WHERE " + where;
  const int per_guard = engine_.markers_per_guard();
  // Values are bound in the order their markers stand: SET values, key values, guards. With two
  // columns, one key column and two markers per guard that is 2 + 1 + 2 * 2 = 7.
  const std::size_t markers =
      w.values.size() + w.key_values.size() + w.originals.size() * per_guard;
  std::vector<Variant> shown;  // what the trace shows: types and lengths only
  if (trace::active()) {
    shown = w.values;
    for (const auto& c : w.key_values)
      shown.push_back(to_variant(c, stored_text(w, c), VarType::Any));
    for (const auto& c : w.originals)
      for (int k = 0; k < per_guard; ++k)
        shown.push_back(to_variant(c, stored_text(w, c), VarType::Any));
  }
  long changed = run(
      sql, shown,
      [&](Statement& st) -> long {
        int at = 1;
        for (const auto& v : w.values) st.bind_input(at++, v, markers);
        for (const auto& c : w.key_values) st.bind_cell(at++, c, w.stored_bytes, markers);
        for (const auto& c : w.originals)
          for (int k = 0; k < per_guard; ++k) st.bind_cell(at++, c, w.stored_bytes, markers);
        if (!st.execute(sql)) return 0;  // SQL_NO_DATA: no row matched
        return st.row_count();
      },
      false);
  return changed > 0;
}

// Deletes under the same guard as update_row(): columns serve only to name what the originals are
// compared with, and nothing is bound for a SET. One key value and three originals at two markers
// each make 1 + 3 * 2 = 7 markers.
bool Session::delete_row(const RowWrite& w) {
  std::string where;
  for (auto k : w.key_columns) where += (where.empty() ? "" : " AND ") + quote(k) + " = ?";
  for (std::size_t i = 0; i < w.columns.size(); ++i) {
    const bool long_data = i < w.long_data.size() && w.long_data[i];
    where +=
        (where.empty() ? "" : " AND ") + engine_.null_safe_equals(quote(w.columns[i]), long_data);
  }
  std::string sql = "DELETE FROM " + target(w.table) + " WHERE " + where;
  const int per_guard = engine_.markers_per_guard();
  const std::size_t markers = w.key_values.size() + w.originals.size() * per_guard;
  long deleted = run(
      sql, {},
      [&](Statement& st) -> long {
        int at = 1;
        for (const auto& c : w.key_values) st.bind_cell(at++, c, w.stored_bytes, markers);
        for (const auto& c : w.originals)
          for (int k = 0; k < per_guard; ++k) st.bind_cell(at++, c, w.stored_bytes, markers);
        if (!st.execute(sql)) return 0;  // SQL_NO_DATA: no row matched
        return st.row_count();
      },
      false);
  return deleted > 0;
}

// Reads one row back, by row id when rowid is not 0 and by the key values otherwise. False when
// there is nothing to search by or to select, or when no row is found.
bool Session::read_row(const RowWrite& w, std::int64_t rowid, ResultSet& row) {
  std::string list;
  // A column without an origin is selected as NULL, so that the cells keep the positions of
  // read_back: origins a, none, c give SELECT a, NULL, c.
  for (const auto& c : w.read_back)
    list += (list.empty() ? "" : ", ") + (c.origin.empty() ? "NULL" : quote(c.origin));
  std::string where;
  if (rowid) {
    std::string_view key = single_key(w.table);
    if (engine_.kind() == Kind::Sqlite)
      where = "rowid = ?";
    else if (!key.empty())
      where = quote(key) + " = ?";
  } else {
    for (auto k : w.key_columns) where += (where.empty() ? "" : " AND ") + quote(k) + " = ?";
  }
  // An id on a table without a single key ends here, except on SQLite, where rowid needs no key.
  // Going on would send a SELECT with an empty WHERE.
  if (where.empty() || list.empty()) return false;
  std::string sql = "SELECT " + list + " FROM " + target(w.table) + " WHERE " + where;
  const std::size_t markers = rowid ? 1 : w.key_values.size();
  std::vector<Variant> shown;
  if (trace::active()) {
    if (rowid) shown.emplace_back(static_cast<double>(rowid));
    for (const auto& c : w.key_values)
      shown.push_back(to_variant(c, stored_text(w, c), VarType::Any));
  }
  // Emptied before the run, so that a miss leaves no cells of an earlier row.
  row.clear();
  long found = run(
      sql, shown,
      [&](Statement& st) -> long {
        if (rowid) {
          Cell id;
          id.kind = Cell::kInteger;
          id.integer = rowid;
          st.bind_cell(1, id, {}, markers);
        } else {
          for (std::size_t i = 0; i < w.key_values.size(); ++i)
            st.bind_cell(static_cast<int>(i + 1), w.key_values[i], w.stored_bytes, markers);
        }
        st.execute(sql);
        std::vector<ColumnInfo> columns;
        st.describe(columns);
        return static_cast<long>(st.read_rows(row, 1));
      },
      false);
  return found == 1;
}

}  // namespace tessela::rs::odbc
