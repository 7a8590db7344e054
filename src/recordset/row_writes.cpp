// The SQL of a record set's row writes, the same for every database: one INSERT, one guarded
// UPDATE, the read back of a row, each from the Dbms's quoting and NULL-safe comparison.
#include "core/failure.h"
#include "core/text.h"
#include "recordset/sql_connection.h"

namespace tessela::rs {

namespace {
std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += between;
    out += p;
  }
  return out;
}

std::int64_t integer_of(const ResultSet& r) {
  return r.rows() == 1 && r.cells[0].kind == Cell::kInteger ? r.cells[0].integer : 0;
}
}  // namespace

const std::string& SqlConnection::insert_text(const RowInsert& w, std::string target) {
  // A record written through a set writes the same columns on every save: the text of the
  // last such write serves again while its table's target and columns are the same.
  InsertText& kept = insert_text_;
  bool same = kept.target == target && kept.columns.size() == w.columns.size();
  for (std::size_t i = 0; same && i < w.columns.size(); ++i) same = kept.columns[i] == w.columns[i];
  if (same) return kept.sql;
  kept.plan = {};
  kept.columns.assign(w.columns.begin(), w.columns.end());
  std::string& sql = kept.sql;
  sql = "INSERT INTO " + target;
  if (w.columns.empty()) {
    sql += " DEFAULT VALUES";
  } else {
    sql.reserve(sql.size() + 24 * w.columns.size() + 12);
    for (std::size_t i = 0; i < w.columns.size(); ++i) {
      sql += i == 0 ? " (" : ", ";
      sql += dbms_.quote(w.columns[i]);
    }
    sql += ") VALUES (";
    for (std::size_t i = 0; i < w.columns.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ')';
  }
  kept.target = std::move(target);
  return sql;
}

std::int64_t SqlConnection::insert_row(const RowInsert& w) {
  Call call(*this);
  const std::string& sql = insert_text(w, target(w.table));
  std::vector<Bind> binds;
  binds.reserve(w.values.size());
  for (const auto& v : w.values) binds.push_back(Bind::of(v));
  // The identity the database fills is the row id the layer finds the row again by.
  std::string_view key = single_key(w.table);
  bool key_missing = !key.empty();
  for (auto c : w.columns) key_missing = key_missing && !text::iequals(c, key);
  if (dbms_.returning() && key_missing) {
    ResultSet r;
    run_own(sql + " RETURNING " + dbms_.quote(key), binds, {&r, 1});
    return integer_of(r);
  }
  long inserted = run(kept_plan(sql, insert_text_.plan), binds, Reading{});
  // With row ids every row has one; elsewhere only an identity the database filled counts. A
  // view's trigger writes the row itself, and then the last row id is not this row's.
  const bool rowids = !dbms_.rowid_names().empty();
  std::string_view look = dbms_.identity_query();
  if (look.empty() || inserted != 1 || !(key_missing || rowids)) return 0;
  if (auto id = transport_->inserted_rowid()) return *id;
  ResultSet r;
  run(plan(look, true), {}, {&r, 1, nullptr, true});
  return integer_of(r);
}

std::string SqlConnection::guarded_where(const RowChange& change, std::vector<Bind>& binds) const {
  const RowKey& key = change.key;
  std::vector<std::string> where;
  for (auto k : key.columns) where.push_back(dbms_.quote(k) + " = ?");
  // Guarded by the values as read: NULL-safe, so that a NULL original matches.
  for (std::size_t i = 0; i < change.columns.size(); ++i) {
    const bool long_data = i < change.long_data.size() && change.long_data[i];
    where.push_back(dbms_.null_safe_equals(dbms_.quote(change.columns[i]), long_data));
  }
  for (const auto& c : key.values) binds.push_back(Bind::stored(c, key.bytes));
  for (const auto& c : change.originals)
    for (int k = 0; k < dbms_.markers_per_guard(); ++k) binds.push_back(Bind::stored(c, key.bytes));
  return " WHERE " + joined(where, " AND ");
}

bool SqlConnection::update_row(const RowChange& change) {
  Call call(*this);
  std::vector<std::string> sets;
  for (auto c : change.columns) sets.push_back(dbms_.quote(c) + " = ?");
  std::vector<Bind> binds;
  for (const auto& v : change.values) binds.push_back(Bind::of(v));
  std::string sql = "UPDATE " + target(change.key.table) + " SET " + joined(sets, ", ");
  sql += guarded_where(change, binds);
  return run_own(sql, binds) > 0;
}

bool SqlConnection::delete_row(const RowChange& change) {
  Call call(*this);
  std::vector<Bind> binds;
  std::string sql = "DELETE FROM " + target(change.key.table) + guarded_where(change, binds);
  return run_own(sql, binds) > 0;
}

bool SqlConnection::read_row(const RowKey& key, std::span<const ColumnInfo> columns,
                             std::int64_t rowid, ResultSet& row) {
  Call call(*this);
  std::vector<std::string> list, where;
  for (const auto& c : columns) list.push_back(c.origin.empty() ? "NULL" : dbms_.quote(c.origin));
  Cell id;
  std::vector<Bind> binds;
  if (rowid) {
    id.kind = Cell::kInteger;
    id.integer = rowid;
    binds.push_back(Bind::stored(id, {}));
    std::string_view single = single_key(key.table);
    if (!dbms_.rowid_names().empty())
      where.push_back(std::string(dbms_.rowid_names().front()) + " = ?");
    else if (!single.empty())
      where.push_back(dbms_.quote(single) + " = ?");
  } else {
    for (auto k : key.columns) where.push_back(dbms_.quote(k) + " = ?");
    for (const auto& c : key.values) binds.push_back(Bind::stored(c, key.bytes));
  }
  if (where.empty() || list.empty()) return false;
  std::string sql = "SELECT " + joined(list, ", ") + " FROM " + target(key.table) + " WHERE " +
                    joined(where, " AND ");
  row.clear();
  ResultSet found;
  run_own(sql, binds, {&found, 1});
  if (found.rows() != 1) return false;
  row.cells = std::move(found.cells);
  row.bytes = std::move(found.bytes);
  return true;
}

}  // namespace tessela::rs
