/*
 * Puts a database back to a known state before each run and reads it afterwards as text, so that
 * two states can be compared, on SQLite and on PostgreSQL. Building a database object makes the
 * fixture once, as a file or a schema, apart from the working copy. Call reset before the first
 * run or snapshot: until then the SQLite working file does not exist and the PostgreSQL tables are
 * not filled from the fixture. The invariant check is written once, over the row and column
 * queries that each engine supplies.
 */
#include "support/walk_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include "core/text.h"
#include "recordset/dialects/sqlite_functions.h"
#include "recordset/recordset.h"
#include "recordset/schema.h"
#include "support/fault_fixture.h"
#include "support/provider_context.h"
#include "support/temp_db.h"

namespace tessela::testing {

namespace {

// Quoted, a table name that is also a keyword still reads as an identifier.
std::string sql_name(const std::string& name) {
  return "\"" + name + "\"";
}

// A read-only handle on a SQLite file, closed when it goes.
class Reader {
 public:
  // Opening read-only makes a missing file a test failure instead of creating an empty database.
  explicit Reader(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    else
      rs::sqlite::register_dialect_functions(db_);  // the schema's collation
  }
  // SQLite normally gives back a handle even when opening fails, so this closes it in both cases;
  // closing a null handle does nothing.
  ~Reader() { sqlite3_close(db_); }

  // A query that does not prepare fails the test but returns no rows, so the caller goes on.
  // Values are built from their byte count, which keeps a NUL character inside a text.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        row.push_back(sqlite3_column_type(st, i) == SQLITE_NULL
                          ? "NULL"
                          : std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
      }
      out.push_back(std::move(row));
    }
    // An unfinalized statement would make sqlite3_close refuse to close the handle.
    sqlite3_finalize(st);
    return out;
  }

  std::vector<std::string> tables() {
    std::vector<std::string> names;
    for (auto& r :
         rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))
      names.push_back(r[0]);
    return names;
  }

 private:
  sqlite3* db_ = nullptr;
};

class SqliteDatabase final : public WalkDatabase {
 public:
  explicit SqliteDatabase(const std::string& dir)
      : fixture_(dir + "/fixture.db"), db_(dir + "/run.db") {
    make_fault_fixture(fixture_);
  }
  std::string name() const override { return "SQLite"; }
  std::string connection() const override { return test::sqlite_connection_string(db_); }
  void reset() override {
    // A -wal file left by the last run could be taken for part of the new copy, so it goes along
    // with the database. The main file must go too, since copy_file fails when its target exists;
    // removing a file that is not there is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_ + suffix);
    std::filesystem::copy_file(fixture_, db_);
  }
  Snapshot snapshot() override { return testing::snapshot(db_); }

 protected:
  std::vector<std::vector<std::string>> rows(const std::string& sql) override {
    // The reader lives for this one query, so no handle is left open on the file when reset
    // replaces it.
    return Reader(db_).rows(sql);
  }
  std::vector<std::pair<std::string, std::string>> oid_columns() override {
    std::vector<std::pair<std::string, std::string>> out;
    Reader db(db_);
    for (const auto& t : db.tables())
      for (auto& col : db.rows("PRAGMA table_info(" + sql_name(t) + ")"))
        if (text::iequals(col[1], "OID")) out.emplace_back(t, col[1]);
    return out;
  }

 private:
  std::string fixture_, db_;
};

// Reads through the record-set layer's native path (the queries are PostgreSQL's own).
std::vector<std::vector<std::string>> read(rs::Connection& conn, const std::string& sql) {
  auto set = conn.open_native(sql);
  std::vector<std::vector<std::string>> out;
  for (; !set->IsEOF(); set->MoveNext()) {
    std::vector<std::string> row;
    for (int i = 0; i < set->FieldCount(); ++i) {
      const Variant& v = set->Value(i);
      row.push_back(v.is_null() ? "NULL" : v.text());
    }
    out.push_back(std::move(row));
  }
  set->Close();
  return out;
}

class PostgresDatabase final : public WalkDatabase {
 public:
  // `native`: the walk's connections go through the libpq provider, the fixture through ODBC.
  explicit PostgresDatabase(bool native)
      : fixture_cs_(postgresql_fresh_schema()),
        work_cs_(postgresql_fresh_schema()),
        native_(native) {
    // Both schema names are taken from the ODBC strings before work_cs_ may be replaced, because
    // the native string is built from the schema's name.
    fixture_schema_ = schema_of(fixture_cs_);
    work_schema_ = schema_of(work_cs_);
    if (native_) work_cs_ = postgresql_native_string(work_schema_);
    auto fixture = make<rs::Connection>();
    fixture->Open(fixture_cs_);
    fill_fault_fixture(*fixture);
    work_ = make<rs::Connection>();
    work_->Open(work_cs_);
    rs::create_schema(*work_);
    for (auto& r :
         read(*work_, "SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
                          work_schema_ + "' AND table_type = 'BASE TABLE' ORDER BY 1"))
      tables_.push_back(r[0]);
    // One text puts every table and both sequences back as the fixture has them (DELETE,
    // not TRUNCATE: the tables are small, and TRUNCATE makes new files for each), and one
    // query reads every table, each as its rows' texts in order, joined by a control character.
    for (const auto& t : tables_) {
      // TRUNCATE, not DELETE: a fresh heap holds the rows in the fixture's order every time, so
      // a statement without ORDER BY (a menu's children) reads them in one order in every run.
      refill_ += "TRUNCATE " + t + "; INSERT INTO " + t + " SELECT * FROM " + fixture_schema_ +
                 "." + t + "; ";
      // Sorting inside string_agg makes the result independent of the order in which the engine
      // finds the rows. Over an empty table it yields null.
      read_all_ += std::string(read_all_.empty() ? "" : " UNION ALL ") + "SELECT '" + t +
                   "', (SELECT string_agg(r::text, chr(30) ORDER BY r::text) FROM " + t + " r)";
    }
    read_all_ +=
        " UNION ALL SELECT 'seq_oid', (SELECT last_value || ' ' || is_called FROM seq_oid)";
    // Copying is_called along with last_value makes the next number the same as in the fixture:
    // with last_value 7 and an increment of 1, nextval gives 8 if is_called is true and 7 if it is
    // false.
    for (const char* seq : {"seq_oid", "vx_menu_id_seq"}) {
      refill_ += std::string(" SELECT setval('") + seq + "', last_value, is_called) FROM " +
                 fixture_schema_ + "." + seq + ";";
    }
  }
  std::string name() const override { return native_ ? "PostgreSQLNative" : "PostgreSQL"; }
  std::string connection() const override { return work_cs_; }
  void reset() override { work_->execute_native(refill_); }
  Snapshot snapshot() override {
    Snapshot s;
    for (auto& r : read(*work_, read_all_)) {
      // Indexing creates the entry even for an empty table, so the snapshot still lists it.
      auto& rows = s[r[0]];
      if (r[1] == "NULL") continue;
      long long n = 0;
      // Splits at the separator that read_all_ put between rows. For "a", separator, "b" the size
      // is 3: the first pass takes place 0 up to 1, the second starts at 2 and ends at 3, and the
      // next start, 4, stops the loop.
      for (std::size_t at = 0, end; at <= r[1].size(); at = end + 1) {
        end = std::min(r[1].find('\x1e', at), r[1].size());
        rows[n++] = r[1].substr(at, end - at);
      }
    }
    return s;
  }

 protected:
  std::vector<std::vector<std::string>> rows(const std::string& sql) override {
    return read(*work_, sql);
  }
  std::vector<std::pair<std::string, std::string>> oid_columns() override {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& r : read(*work_,
                        "SELECT c.table_name FROM information_schema.columns c "
                        "JOIN information_schema.tables t ON t.table_schema = c.table_schema "
                        "AND t.table_name = c.table_name AND t.table_type = 'BASE TABLE' "
                        "WHERE c.table_schema = '" +
                            work_schema_ + "' AND c.column_name = 'oid'"))
      out.emplace_back(r[0], "oid");
    return out;
  }

 private:
  // Takes the name between "search_path TO " and the next semicolon, or the end of the string:
  // "search_path TO t1;" gives "t1". The string must contain that mark.
  static std::string schema_of(const std::string& cs) {
    const std::string mark = "search_path TO ";
    auto at = cs.find(mark) + mark.size();
    return cs.substr(at, cs.find(';', at) - at);
  }

  std::string fixture_cs_, work_cs_, fixture_schema_, work_schema_, refill_, read_all_;
  bool native_;
  std::vector<std::string> tables_;
  Ref<rs::Connection> work_;
};

}  // namespace

Snapshot snapshot(const std::string& path) {
  Snapshot s;
  Reader db(path);
  for (const auto& t : db.tables()) {
    auto& rows = s[t];
    // The rowid comes first to serve as the key, so the joined text starts at column 1: a row with
    // the values 7, A and null becomes "7 | A | NULL". Every table must therefore have a rowid.
    for (auto& r : db.rows("SELECT rowid, * FROM " + sql_name(t))) {
      std::string joined;
      for (std::size_t i = 1; i < r.size(); ++i) joined += (i > 1 ? " | " : "") + r[i];
      rows[std::stoll(r[0])] = joined;
    }
  }
  return s;
}

// These queries leave names unquoted so that one text serves both engines: PostgreSQL folds them
// to lower case and SQLite ignores their case.
std::vector<std::string> WalkDatabase::broken_invariants(bool orders) {
  std::vector<std::string> broken;
  for (const auto& [t, col] : oid_columns()) {
    auto n = rows("SELECT COUNT(*) FROM " + t + " WHERE " + col + " = -1");
    if (n[0][0] != "0") broken.push_back(t + ": " + n[0][0] + " row(s) under the oid -1");
  }
  for (auto& r :
       rows("SELECT DESCRICAO, COUNT(*) FROM chaveunica GROUP BY DESCRICAO HAVING COUNT(*) > 1"))
    broken.push_back("chaveunica: " + r[0] + " stored " + r[1] + " times");
  if (orders) {
    std::string level;
    long expected = 0;
    for (auto& r : rows("SELECT rEscopo, ORDEM, id FROM VX_Menu WHERE rEscopo IS NOT NULL ORDER BY "
                        "rEscopo, ORDEM")) {
      // The query sorts by level, so a change of rEscopo means the previous level is complete and
      // counting starts again.
      if (r[0] != level) {
        level = r[0];
        expected = 0;
      }
      // The expected number advances on every row, matched or not, so one gap is reported for each
      // option after it: orders 1, 2, 4, 5 give "4, not 3" and "5, not 4". A repeated order shows
      // up in the same way.
      if (r[1] != std::to_string(++expected))
        broken.push_back("VX_Menu level " + level + ": option " + r[2] + " has order " + r[1] +
                         ", not " + std::to_string(expected));
    }
  }
  return broken;
}

std::unique_ptr<WalkDatabase> sqlite_walk_database(const std::string& dir) {
  return std::make_unique<SqliteDatabase>(dir);
}

std::unique_ptr<WalkDatabase> postgresql_walk_database(bool native) {
  if (postgresql_connection_string().empty()) return nullptr;
  return std::make_unique<PostgresDatabase>(native);
}

}  // namespace tessela::testing
