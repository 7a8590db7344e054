/*
 * Runs statements, row writes and table reads on one SQLite connection. Prepared statements live
 * in two caches: translated_ for text that goes through rewrite_for_sqlite(), native_ for text run
 * as written. A call takes its statement from a cache, binds values, steps it and lets ResetOnExit
 * reset it for the next use. What is learnt about tables (shapes_, tables_ and the column types
 * behind markers) is kept until forget_schema_if_changed() sees another schema version after a
 * writing part. The time-out works through SQLite's busy and progress handlers.
 */
#include "recordset/providers/sqlite/session.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/connection_string.h"
#include "recordset/providers/sqlite/dialect.h"
#include "recordset/providers/sqlite/error.h"
#include "recordset/recordset.h"
#include "recordset/trace.h"

namespace tessela::rs::sqlite {

namespace {
constexpr std::size_t kCachedTexts = 128;
constexpr int kProgressSteps = 1000;  // virtual-machine steps between two looks at the clock

// Busy handler for no time limit: returning 1 makes SQLite try the lock again. The pause grows
// with the tries, 1 ms for the first 10, 5 ms up to the hundredth, then 20 ms, so 100 tries sleep
// for about 10 + 450 = 460 ms.
int wait_without_limit(void*, int count) {
  sqlite3_sleep(count < 10 ? 1 : count < 100 ? 5 : 20);
  return 1;
}

Failure marker_mismatch(std::size_t markers, std::size_t values) {
  return Failure(dberr::kOther, "O comando tem " + std::to_string(markers) +
                                    " marcador(es) de parâmetro (?) e recebeu " +
                                    std::to_string(values) + " valor(es)");
}

// A wrong count is refused before any part runs. An empty list passes here; bind_part() then
// refuses it at the first part that has a marker.
void check_markers(Prepared& p, std::span<const Variant> params) {
  if (!params.empty() && p.markers() != params.size())
    throw marker_mismatch(p.markers(), params.size());
}

}  // namespace

// SQLite calls this while a statement runs; a result of 1 stops the statement with
// SQLITE_INTERRUPT, which error_number() turns into kTimeout. With calls_ at 0 the deadline is
// ignored.
int Session::on_progress(void* self) {
  auto* s = static_cast<Session*>(self);
  return s->calls_ > 0 && std::chrono::steady_clock::now() >= s->deadline_ ? 1 : 0;
}

// Finds or prepares the statement for text. The key is the text before rewriting and leaves the
// rewrite flag out, so a cache must be asked with the same flag each time: native_ with false,
// translated_ with true. The reference holds until the entry is evicted or the cache is cleared.
Prepared& Session::Cache::get(sqlite3* db, std::string_view text, bool rewrite) {
  if (auto it = index_.find(text); it != index_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
    return *it->second->prepared;
  }
  auto p = std::make_unique<Prepared>(db, rewrite ? rewrite_for_sqlite(text) : std::string(text));
  lru_.push_front({std::string(text), std::move(p)});
  index_.emplace(lru_.front().text, lru_.begin());
  // The new entry is at the front, so the one dropped is the longest unused. Its index entry goes
  // first, while the text that serves as key still exists.
  if (lru_.size() > kCachedTexts) {
    index_.erase(lru_.back().text);
    lru_.pop_back();
  }
  return *lru_.front().prepared;
}

// Clearing the flags is enough: marker_columns() finds the vector too short, refills it with zeros
// and works the types out again when a part is next bound.
void Session::Cache::forget_marker_columns() {
  for (auto& e : lru_) e.prepared->marker_columns_known.clear();
}

void Session::Cache::clear() {
  index_.clear();
  lru_.clear();
}

Session::Session(const ConnectionSettings& settings) : id_(trace::next_connection_id()) {
  // SQLite counts its memory under one process-wide mutex taken on every allocation; with
  // many connections at work at once (the page engine's threads) that lock serialises them.
  // The setting holds only before SQLite's first use, so it is made before the first open.
  static const int kNoMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)kNoMemoryStatistics;
  auto path = connection_attribute(settings.connection_string, "Data Source");
  if (!path || path->empty())
    throw Failure(dberr::kOther,
                  "A conexão SQLite precisa de \"Data Source=ARQUIVO\" (ou :memory:)");
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use one
  // Session at the same time. URI lets the path be written as a file: URI.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  int rc = sqlite3_open_v2(path->c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. It holds the message, which is
    // therefore read first, and it must still be closed.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw Failure(error_number(rc, message), message + ": " + *path);
  }
  try {
    sqlite3_extended_result_codes(db_, 1);
    set_command_timeout(settings.connection_timeout);  // opening waits as a connection does
    run_native("PRAGMA journal_mode=WAL");
    run_native("PRAGMA foreign_keys=ON");
    register_dialect_functions(db_);
    set_command_timeout(settings.command_timeout);
  } catch (const Failure& f) {
    // The destructor does not run for an object whose constructor throws, so the statements and
    // the handle are released here.
    native_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw Failure(f.number(), f.description() + ": " + *path);
  }
}

Session::~Session() {
  // Statements go before the connection: a handle closed with statements outstanding lives on
  // until the last one is finalized.
  translated_.clear();
  native_.clear();
  sqlite3_close_v2(db_);
}

// Zero or a negative number means no limit. A connection has one busy handler, so each branch
// replaces what the other installed. 30 s becomes 30000 ms; from 2147484 s on the product would
// overflow an int, so INT_MAX is used.
void Session::set_command_timeout(int seconds) {
  timeout_ = seconds < 0 ? 0 : seconds;
  if (timeout_ > 0) {
    sqlite3_busy_timeout(db_, timeout_ > INT_MAX / 1000 ? INT_MAX : timeout_ * 1000);
    sqlite3_progress_handler(db_, kProgressSteps, &Session::on_progress, this);
  } else {
    sqlite3_busy_handler(db_, wait_without_limit, nullptr);
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }
}

void Session::run(sqlite3_stmt* st) {
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  check(rc, db_);
}

// Runs body and, when tracing is on, records its time, rows and error number: 0 on success, or -1
// rows with the Failure's number before it is rethrown. text must stay a reference: execute(),
// query() and query_sets() point their variable at the text of the prepared statement inside body,
// and the record, made afterwards, shows that one.
template <class Body>
long Session::traced(const std::string_view& text, std::span<const Variant> params, Body&& body) {
  if (!trace::active()) return body();
  const auto started = std::chrono::steady_clock::now();
  auto record = [&](long rows, std::int32_t number) {
    trace::record({id_, text, params, std::chrono::steady_clock::now() - started, rows, number});
  };
  try {
    long rows = body();
    record(rows, 0);
    return rows;
  } catch (const Failure& f) {
    record(-1, f.number());
    throw;
  }
}

void Session::run_native(std::string_view text) {
  Prepared& p = native_.get(db_, text, false);
  for (std::size_t i = 0; sqlite3_stmt* st = p.part(i); ++i) {
    ResetOnExit reset(st);
    run(st);
  }
}

long Session::run_part(sqlite3_stmt* st) {
  // The total also grows by rows that triggers and foreign key actions change, so it only answers
  // whether anything changed. An UPDATE of 3 rows whose trigger updates 3 more raises it by 6, and
  // the part returns 3.
  sqlite3_int64 before = sqlite3_total_changes64(db_);
  run(st);
  // A part that changed no row leaves sqlite3_changes64 at the previous statement's count.
  long changed =
      sqlite3_total_changes64(db_) != before ? static_cast<long>(sqlite3_changes64(db_)) : 0;
  if (!sqlite3_stmt_readonly(st)) forget_schema_if_changed();
  return changed;
}

// Compares SQLite's schema version, which changes with the schema, also when another connection
// alters it, and on a difference drops what was derived from the old tables. References from
// shape() and table_info() do not survive that.
void Session::forget_schema_if_changed() {
  std::int64_t version = 0;
  {
    sqlite3_stmt* st = native_.get(db_, "PRAGMA schema_version", false).part(0);
    ResetOnExit reset(st);
    int rc = sqlite3_step(st);
    check(rc, db_);
    if (rc == SQLITE_ROW) version = sqlite3_column_int64(st, 0);
  }
  if (version == schema_version_) return;
  schema_version_ = version;
  shapes_.clear();
  tables_.clear();
  translated_.forget_marker_columns();
  native_.forget_marker_columns();
}

long Session::execute(std::string_view text, std::span<const Variant> params, bool native) {
  std::string_view ran = text;
  return traced(ran, params, [&] {
    Call call(*this);
    Prepared& p = (native ? native_ : translated_).get(db_, text, !native);
    ran = p.text();
    check_markers(p, params);
    long changed = 0;
    // Counts the values used across parts: for "UPDATE a SET x = ?; UPDATE b SET y = ? WHERE z =
    // ?" the first part takes value 0, the second values 1 and 2.
    std::size_t next = 0;
    std::vector<Variant> converted;
    converted.reserve(params.size());
    for (std::size_t i = 0; sqlite3_stmt* st = p.part(i); ++i) {
      ResetOnExit reset(st);
      bind_part(p, i, st, params, next, converted);
      changed += run_part(st);
    }
    return changed;
  });
}

void Session::query(std::string_view text, std::span<const Variant> params,
                    const QueryOptions& options, ResultSet& out) {
  std::string_view ran = text;
  traced(ran, params, [&] {
    Call call(*this);
    Prepared& p = translated_.get(db_, text, true);
    ran = p.text();
    check_markers(p, params);
    out.clear();
    bool have_rows = false;
    std::size_t next = 0;
    std::vector<Variant> converted;
    converted.reserve(params.size());
    for (std::size_t i = 0; sqlite3_stmt* st = p.part(i); ++i) {
      ResetOnExit reset(st);
      bind_part(p, i, st, params, next, converted);
      if (have_rows ||
          sqlite3_column_count(st) == 0) {  // the first statement with columns gives the rows
        out.changed += run_part(st);
        continue;
      }
      have_rows = true;
      int rc = sqlite3_step(st);
      check(rc, db_);
      // Described after the first step: a statement recompiled for a new schema may differ.
      out.table = describe(st, options.for_update, out.columns);
      if (!out.table.empty()) {
        const auto& key = table_info(out.table).key;
        // The set is keyed only when the whole key is in it: for key (a, b), a query of column a
        // alone finds 1 of 2, and keyed becomes false.
        std::size_t found = 0;
        for (auto& c : out.columns) {
          for (const auto& k : key) {
            if (!c.origin.empty() && text::iequals(c.origin, k)) {
              c.key = true;
              ++found;
            }
          }
        }
        out.keyed = !key.empty() && found == key.size();
      }
      rc = read_rows(st, rc, options.max_rows, out);
      if (rc != SQLITE_ROW) check(rc, db_);
    }
    return have_rows ? static_cast<long>(out.rows()) : out.changed;
  });
}

void Session::query_sets(std::string_view text, std::span<const Variant> params, int max_rows,
                         std::vector<ResultSet>& out) {
  std::string_view ran = text;
  out.clear();
  traced(ran, params, [&] {
    Call call(*this);
    Prepared& p = translated_.get(db_, text, true);
    ran = p.text();
    check_markers(p, params);
    std::size_t next = 0;
    std::vector<Variant> converted;
    converted.reserve(params.size());
    long changed = 0;
    for (std::size_t i = 0; sqlite3_stmt* st = p.part(i); ++i) {
      ResetOnExit reset(st);
      bind_part(p, i, st, params, next, converted);
      if (sqlite3_column_count(st) == 0) {
        changed += run_part(st);
        continue;
      }
      // Each statement with columns adds a set, even one without rows. The reference is good only
      // until the next emplace_back().
      ResultSet& set = out.emplace_back();
      int rc = sqlite3_step(st);
      check(rc, db_);
      describe(st, false, set.columns);
      rc = read_rows(st, rc, max_rows, set);
      if (rc != SQLITE_ROW) check(rc, db_);
    }
    return changed;
  });
}

// Reads the columns in declared order and the primary key, once per table name. pk is 0 outside
// the key, else the place in it from 1, so sorting the pairs gives key order: PRIMARY KEY (b, a)
// on columns a, b yields (2, a), (1, b) and ends as b, a. An unknown name yields no rows and is
// kept as an empty TableInfo.
const Session::TableInfo& Session::table_info(const std::string& table) {
  if (auto it = tables_.find(table); it != tables_.end()) return it->second;
  TableInfo info;
  std::vector<std::pair<int, std::string>> key;
  Prepared& p =
      native_.get(db_, "SELECT name, type, pk FROM pragma_table_info(?) ORDER BY cid", false);
  sqlite3_stmt* st = p.part(0);
  ResetOnExit reset(st);
  check(sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC), db_);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    auto* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    if (int pk = sqlite3_column_int(st, 2)) key.emplace_back(pk, name);
    ColumnInfo& c = info.columns.emplace_back();
    c.name = std::move(name);
    c.type = declared_type(type);
    c.width = declared_width(type);
  }
  check(rc, db_);
  std::sort(key.begin(), key.end());
  for (auto& k : key) info.key.push_back(std::move(k.second));
  return tables_.emplace(table, std::move(info)).first->second;
}

// Works out, once per part until the schema changes, which table column each marker's value
// belongs to. When marker_targets() gives no table, or another number of markers than SQLite
// counts, the entries stay default ColumnInfo values.
const std::vector<ColumnInfo>& Session::marker_columns(Prepared& p, std::size_t part,
                                                       sqlite3_stmt* st) {
  if (p.marker_columns_known.size() <= part) {
    p.marker_columns.resize(part + 1);
    p.marker_columns_known.resize(part + 1, 0);
  }
  if (!p.marker_columns_known[part]) {
    auto n = static_cast<std::size_t>(sqlite3_bind_parameter_count(st));
    std::vector<ColumnInfo> types(n);
    MarkerTargets m = marker_targets(sqlite3_sql(st));
    if (!m.table.empty() && m.columns.size() == n) {
      const TableInfo& info = table_info(m.table);
      for (std::size_t k = 0; k < n; ++k) {
        if (m.by_position) {
          auto at = static_cast<std::size_t>(m.positions[k]);
          if (m.positions[k] >= 0 && at < info.columns.size()) types[k] = info.columns[at];
        } else if (!m.columns[k].empty()) {
          for (const auto& c : info.columns)
            if (text::iequals(c.name, m.columns[k])) types[k] = c;
        }
      }
    }
    p.marker_columns[part] = std::move(types);
    p.marker_columns_known[part] = 1;
  }
  return p.marker_columns[part];
}

// Binds the values for st's markers, taken in order from `next`; a value stored into a
// column takes the column's type first (13 before the part runs) and must fit its declared
// width (dberr::kTruncated). Fails when too few values are left (SQLite would quietly bind
// NULL). `converted` holds the converted values while the part runs; it has room for every
// value, so they never move.
void Session::bind_part(Prepared& p, std::size_t part, sqlite3_stmt* st,
                        std::span<const Variant> params, std::size_t& next,
                        std::vector<Variant>& converted) {
  auto n = static_cast<std::size_t>(sqlite3_bind_parameter_count(st));
  // next never passes params.size(), so the unsigned subtraction cannot wrap. With 3 values, 2 of
  // them used, and 2 markers here, 2 > 1 throws, and the message reports 4 markers against 3
  // values.
  if (n > params.size() - next) throw marker_mismatch(next + n, params.size());
  if (n == 0) return;
  const std::vector<ColumnInfo>& columns = marker_columns(p, part, st);
  for (std::size_t k = 0; k < n; ++k) {
    const Variant& v = params[next + k];
    const VarType type = columns[k].type;
    if (type == VarType::Any || v.is_null() || v.is_empty() || v.type() == type) {
      check_width(columns[k], v);
      bind_value(db_, st, static_cast<int>(k + 1), v);
    } else {
      converted.push_back(v.convert(type));
      check_width(columns[k], converted.back());
      bind_value(db_, st, static_cast<int>(k + 1), converted.back());
    }
  }
  next += n;
}

// Builds the SELECT, columns and key that describe_table() and read_table() share, cached under
// the folded name.
const Session::Shape& Session::shape(std::string_view table) {
  std::string name_key(table);
  for (char& ch : name_key)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');  // SQLite folds ASCII only
  if (auto it = shapes_.find(name_key); it != shapes_.end()) return it->second;
  Shape s;
  s.table = std::string(table);
  std::string from = quote(table);
  s.select = "SELECT * FROM " + from;
  {
    // Described once stepped: until then a statement describes the schema as this connection
    // last read it, which another connection may have changed since.
    sqlite3_stmt* st = native_.get(db_, s.select + " LIMIT 0", false).part(0);
    ResetOnExit reset(st);
    check(sqlite3_step(st), db_);
    describe(st, false, s.columns);
  }
  // Writes go to the named table or view itself, by the names it gives its columns.
  for (auto& c : s.columns) c.origin = c.name;

  std::string type;
  {
    Prepared& p =
        native_.get(db_, "SELECT type FROM sqlite_schema WHERE name = ? COLLATE NOCASE", false);
    sqlite3_stmt* st = p.part(0);
    ResetOnExit reset(st);
    check(sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC),
          db_);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
      type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    else
      check(rc, db_);
  }
  const auto& key = table_info(s.table).key;
  for (auto& c : s.columns)
    for (const auto& k : key)
      if (text::iequals(c.origin, k)) c.key = true;
  s.keyed = !key.empty();
  // Views are left out, as they have no row id of their own. A WITHOUT ROWID table does not get
  // here, since SQLite demands a primary key of it.
  if (key.empty() && type != "view") {
    // No declared key: the row id finds the row again, as a column the set does not show.
    for (const char* alias : {"rowid", "_rowid_", "oid"}) {
      bool taken = false;
      // A real column of that name hides the row id, so the next alias is tried: a table with a
      // column rowid uses _rowid_. With all three taken the set stays unkeyed.
      for (const auto& c : s.columns) taken = taken || text::iequals(c.origin, alias);
      if (taken) continue;
      ColumnInfo hidden;
      hidden.name = hidden.origin = alias;
      hidden.upper = text::upper(alias);
      hidden.type = VarType::Any;
      hidden.key = hidden.hidden = true;
      s.columns.push_back(std::move(hidden));
      s.select = std::string("SELECT *, ") + alias + " FROM " + from;
      s.keyed = true;
      break;
    }
  }
  return shapes_.emplace(std::move(name_key), std::move(s)).first->second;
}

void Session::describe_table(std::string_view table, ResultSet& out) {
  Call call(*this);
  const Shape& s = shape(table);
  out.clear();
  out.columns = s.columns;
  out.table = s.table;
  out.keyed = s.keyed;
}

void Session::read_table(std::string_view table, int max_rows, ResultSet& out) {
  Call call(*this);
  const Shape& s = shape(table);
  out.clear();
  out.columns = s.columns;
  out.table = s.table;
  out.keyed = s.keyed;
  sqlite3_stmt* st = native_.get(db_, s.select, false).part(0);
  ResetOnExit reset(st);
  int rc = sqlite3_step(st);
  check(rc, db_);
  // The first step may have recompiled the statement for a table that another connection changed.
  // The shape's columns would then not line up with the cells, so the shapes are dropped and the
  // next call describes the table anew. s must not be used after the clear.
  if (static_cast<std::size_t>(sqlite3_column_count(st)) != out.columns.size()) {
    shapes_.clear();
    throw Failure(dberr::kOther,
                  "A tabela " + std::string(table) + " mudou de estrutura enquanto estava aberta");
  }
  rc = read_rows(st, rc, max_rows, out);
  if (rc != SQLITE_ROW) check(rc, db_);
}

// Returns the new row's id, or 0 when the statement did not count exactly one row; read_row()
// takes that 0 as the sign to search by key.
std::int64_t Session::insert_row(const RowWrite& w) {
  Call call(*this);
  std::string sql = "INSERT INTO " + quote(w.table);
  if (w.columns.empty()) {
    sql += " DEFAULT VALUES";
  } else {
    std::string names, markers;
    for (auto c : w.columns) {
      if (!names.empty()) {
        names += ", ";
        markers += ", ";
      }
      names += quote(c);
      markers += "?";
    }
    sql += " (" + names + ") VALUES (" + markers + ")";
  }
  sqlite3_stmt* st = native_.get(db_, sql, false).part(0);
  ResetOnExit reset(st);
  const std::string_view ran = sql;
  // A view's trigger changes no row itself, and then the last row id is not this row's.
  bool counted = traced(ran, w.values, [&] {
    bind_all(db_, st, w.values);
    sqlite3_int64 before = sqlite3_total_changes64(db_);
    run(st);
    return sqlite3_total_changes64(db_) != before && sqlite3_changes64(db_) == 1 ? 1L : 0L;
  });
  return counted ? sqlite3_last_insert_rowid(db_) : 0;
}

// Writes only if the row still holds its original values; otherwise no row matches and the result
// is false. For columns a, b and key id the text is UPDATE t SET a = ?, b = ? WHERE id IS ? AND a
// IS ? AND b IS ?. Markers 1 and 2 take the values, 3 the key, 4 and 5 the originals, so the
// binding below must keep the order of the text. w.columns must not be empty.
bool Session::update_row(const RowWrite& w) {
  Call call(*this);
  std::string sql = "UPDATE " + quote(w.table) + " SET ";
  for (std::size_t i = 0; i < w.columns.size(); ++i)
    sql += (i ? ", " : "") + quote(w.columns[i]) + " = ?";
  // NULL-safe guards: IS matches a NULL original, where = never would.
  std::string where;
  for (auto k : w.key_columns) where += (where.empty() ? "" : " AND ") + quote(k) + " IS ?";
  for (auto c : w.columns) where += (where.empty() ? "" : " AND ") + quote(c) + " IS ?";
  sql += " WHERE " + where;
  sqlite3_stmt* st = native_.get(db_, sql, false).part(0);
  ResetOnExit reset(st);
  const std::string_view ran = sql;
  // The trace shows the values written, not the key and original values that guard the row.
  return traced(ran, w.values, [&] {
           int at = 1;
           for (const auto& v : w.values) bind_value(db_, st, at++, v);
           for (const auto& c : w.key_values) bind_cell(db_, st, at++, c, w.stored_bytes);
           for (const auto& c : w.originals) bind_cell(db_, st, at++, c, w.stored_bytes);
           sqlite3_int64 before = sqlite3_total_changes64(db_);
           run(st);
           return sqlite3_total_changes64(db_) != before && sqlite3_changes64(db_) > 0 ? 1L : 0L;
         }) > 0;
}

// Guards the row as update_row() does, with w.columns used only to compare the originals. Without
// key and guard columns the text ends in a bare WHERE, which SQLite refuses, so it never becomes a
// delete of the whole table.
bool Session::delete_row(const RowWrite& w) {
  Call call(*this);
  std::string where;
  for (auto k : w.key_columns) where += (where.empty() ? "" : " AND ") + quote(k) + " IS ?";
  for (auto c : w.columns) where += (where.empty() ? "" : " AND ") + quote(c) + " IS ?";
  std::string sql = "DELETE FROM " + quote(w.table) + " WHERE " + where;
  sqlite3_stmt* st = native_.get(db_, sql, false).part(0);
  ResetOnExit reset(st);
  return traced(sql, {}, [&] {
           int at = 1;
           for (const auto& c : w.key_values) bind_cell(db_, st, at++, c, w.stored_bytes);
           for (const auto& c : w.originals) bind_cell(db_, st, at++, c, w.stored_bytes);
           sqlite3_int64 before = sqlite3_total_changes64(db_);
           run(st);
           return sqlite3_total_changes64(db_) != before && sqlite3_changes64(db_) > 0 ? 1L : 0L;
         }) > 0;
}

// Fetches the current values of one row, by row id when that is not 0, else by key. Returns false
// when there is neither, or when no row matches.
bool Session::read_row(const RowWrite& w, std::int64_t rowid, ResultSet& row) {
  Call call(*this);
  // A column without an origin is read as NULL, so that cell i still belongs to read_back[i].
  std::string list;
  for (const auto& c : w.read_back)
    list += (list.empty() ? "" : ", ") + (c.origin.empty() ? "NULL" : quote(c.origin));
  std::string where;
  if (rowid) {
    where = "rowid = ?";
  } else {
    for (auto k : w.key_columns) where += (where.empty() ? "" : " AND ") + quote(k) + " IS ?";
  }
  if (where.empty()) return false;
  std::string sql = "SELECT " + list + " FROM " + quote(w.table) + " WHERE " + where;
  sqlite3_stmt* st = native_.get(db_, sql, false).part(0);
  ResetOnExit reset(st);
  if (rowid) {
    check(sqlite3_bind_int64(st, 1, rowid), db_);
  } else {
    int at = 1;
    for (const auto& c : w.key_values) bind_cell(db_, st, at++, c, w.stored_bytes);
  }
  row.clear();
  int rc = sqlite3_step(st);
  check(rc, db_);
  if (rc != SQLITE_ROW) return false;
  for (int i = 0; i < static_cast<int>(w.read_back.size()); ++i) append_cell(st, i, row);
  return true;
}

}  // namespace tessela::rs::sqlite
