// The record-set layer against the raw SQLite C API doing the same work: a 100,000-row
// scan reading every field (by position, and by name), a one-row OpenTable + AddNew + Update
// into tables of 1,000 and 1,000,000 rows, and a stored-procedure call. And the bulk and paging
// members against what a page does without them: GetRows and GetString of the 100,000 rows
// against a late-bound loop over Fields, and AbsolutePage to page 500 against MoveNext to it. The
// raw side keeps its statements prepared, reads each value with the call its type needs (a text
// with its length), and runs the procedure's statement in the same immediate transaction. Each
// append side deletes what it appended every kKeep calls, untimed, so that a table keeps its size;
// scripts/bench.sh runs the pairs interleaved and takes the ratios of their medians.
#include "recordset/recordset.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench_dir.h"
#include "component/dispatch.h"

using namespace tessela;

namespace {

// Both sides reach a file through this one mapping: open_raw uses the path directly and
// connection_string wraps it, so a raw case and its record-set case work on the same database.
std::string db_path(const char* name) {
  return bench::bench_file(name);
}
std::string connection_string(const char* name) {
  return "Provider=SQLite;Data Source=" + db_path(name);
}

// Takes the three results that mean success, because it checks prepare and exec (SQLITE_OK) as
// well as step (SQLITE_ROW or SQLITE_DONE). Anything else ends the process, since timings taken
// after a failed statement would mean nothing.
void must(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// SQLITE_OPEN_CREATE lets the same call make a new file for the fill functions and reopen it for
// the measured loops. NOMUTEX drops SQLite's per-connection locking, so a handle must stay on one
// thread at a time.
sqlite3* open_raw(const char* name) {
  sqlite3* db = nullptr;
  must(sqlite3_open_v2(db_path(name).c_str(), &db,
                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
       db);
  // WAL mode is recorded in the database file, while foreign_keys belongs to the connection and
  // has to be set on each open.
  must(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON", nullptr, nullptr,
                    nullptr),
       db);
  // Waits up to 30 seconds for another connection's lock; without it SQLITE_BUSY would come back
  // at once and must would end the run.
  sqlite3_busy_timeout(db, 30000);
  return db;
}

void exec(sqlite3* db, const char* sql) {
  must(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
}

// OID is an INTEGER PRIMARY KEY, which SQLite makes the rowid itself, so a row with a higher OID
// goes at the end of the table and a delete by OID range is a key range. The column order matters:
// scan_raw reads by position and fill_items inserts without column names.
constexpr const char* kItem =
    "CREATE TABLE item (OID INTEGER PRIMARY KEY, NOME VARCHAR(60), CODIGO INT, PRECO REAL, "
    "CRIADOEM DATETIME, OBS VARCHAR(60), RESCOPO INT, EXCLUIDO SMALLINT)";

// Creates the file of `rows` items on first use, so that a filtered run builds only its own.
void fill_items(const char* name, int rows) {
  // A name not yet in the map starts as false. CREATE TABLE below has no IF NOT EXISTS, so a
  // second fill of the same file in one process would end the run.
  static std::map<std::string, bool> made;
  if (made[name]) return;
  made[name] = true;
  sqlite3* db = open_raw(name);
  exec(db, kItem);
  // One transaction for the whole fill; otherwise each of up to 1,000,000 inserts would commit by
  // itself.
  exec(db, "BEGIN");
  sqlite3_stmt* st;
  must(sqlite3_prepare_v2(db, "INSERT INTO item VALUES (?, ?, ?, ?, ?, ?, ?, 0)", -1, &st, nullptr),
       db);
  // Row 1000, for example, gets the name "item 1000", CODIGO 1000 % 977 = 23, PRECO 250.0 and
  // RESCOPO 0. EXCLUIDO is the literal 0 in the statement.
  for (int i = 1; i <= rows; ++i) {
    std::string nome = "item " + std::to_string(i);
    sqlite3_bind_int(st, 1, i);
    // SQLITE_TRANSIENT makes SQLite copy the text, since nome dies at the end of each pass; the
    // literals below outlive the statement and can be SQLITE_STATIC.
    sqlite3_bind_text(st, 2, nome.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 3, i % 977);
    sqlite3_bind_double(st, 4, i * 0.25);
    sqlite3_bind_text(st, 5, "2004-03-05 13:45:00", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 6, "observação", -1, SQLITE_STATIC);
    sqlite3_bind_int(st, 7, i % 10);
    must(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  exec(db, "COMMIT");
  sqlite3_close(db);
}

// Both procedure cases share this file and its counter, which starts at 1000, so the first call on
// it returns 1001. The body stored under atualoid has to stay the same statement that
// procedure_raw prepares, or the pair would compare different work.
void make_procedure_db() {
  static bool made = false;
  if (made) return;
  made = true;
  sqlite3* db = open_raw("proc.db");
  exec(db,
       "CREATE TABLE oid_counter (v INTEGER NOT NULL); INSERT INTO oid_counter VALUES (1000);"
       "CREATE TABLE tessela_procedures (name TEXT PRIMARY KEY COLLATE NOCASE, body TEXT NOT NULL);"
       "INSERT INTO tessela_procedures VALUES "
       "('atualoid', 'UPDATE oid_counter SET v = v + 1 RETURNING v AS novooid');"
       // The bodies' version row (the schema moves it with triggers; no body changes here): a
       // body is then read once per connection.
       "CREATE TABLE tessela_procedures_version (ID INTEGER PRIMARY KEY CHECK (ID = 1), "
       "VERSION INTEGER NOT NULL); INSERT INTO tessela_procedures_version VALUES (1, 0);");
  sqlite3_close(db);
}

constexpr const char* kScan = "SELECT * FROM item";

// Only big.db is large; another name gets 1000 rows. The scan cases pass their 100,000 straight to
// fill_items and do not come through here.
int rows_of(const char* file) {
  return std::string(file) == "big.db" ? 1000000 : 1000;
}

// The statement is prepared once, outside the timing, and each iteration steps it from the first
// row to the last.
void scan_raw(benchmark::State& state) {
  fill_items("scan.db", 100000);
  sqlite3* db = open_raw("scan.db");
  sqlite3_stmt* st;
  must(sqlite3_prepare_v2(db, kScan, -1, &st, nullptr), db);
  for (auto _ : state) {
    long rows = 0;
    // An error ends this loop just as the end of the rows does; the count check after it is what
    // tells the two apart.
    while (sqlite3_step(st) == SQLITE_ROW) {
      // Each value as its type gives it; a text is its bytes and their length.
      benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
      // The text call comes before the bytes call, so that the length is that of the UTF-8 form
      // just fetched.
      benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
      benchmark::DoNotOptimize(sqlite3_column_bytes(st, 1));
      benchmark::DoNotOptimize(sqlite3_column_int(st, 2));
      benchmark::DoNotOptimize(sqlite3_column_double(st, 3));
      benchmark::DoNotOptimize(sqlite3_column_text(st, 4));
      benchmark::DoNotOptimize(sqlite3_column_bytes(st, 4));
      benchmark::DoNotOptimize(sqlite3_column_text(st, 5));
      benchmark::DoNotOptimize(sqlite3_column_bytes(st, 5));
      benchmark::DoNotOptimize(sqlite3_column_int(st, 6));
      benchmark::DoNotOptimize(sqlite3_column_int(st, 7));
      ++rows;
    }
    sqlite3_reset(st);
    if (rows != 100000) state.SkipWithError("wrong row count");
  }
  // Finalize has to come before close: sqlite3_close refuses a connection that still has
  // statements.
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Builds a new command and record set for each call, so the timed scans include that cost. The
// local rs does not get in the way of rs::adOpenStatic, because a name before :: is looked up
// among namespaces and types only.
Ref<rs::Recordset> run_query(const Ref<rs::Connection>& conn, const char* text) {
  auto cmd = make<rs::Command>();
  cmd->ActiveConnection = conn;
  cmd->SetCommandText(text);
  auto rs = make<rs::Recordset>();
  rs->CursorType = rs::adOpenStatic;
  rs->Open(cmd);
  return rs;
}

// The connection is opened once, untimed, but each iteration runs the query again and closes its
// record set.
void scan_recordset(benchmark::State& state) {
  fill_items("scan.db", 100000);
  auto conn = make<rs::Connection>();
  conn->Open(connection_string("scan.db"));
  for (auto _ : state) {
    auto rs = run_query(conn, kScan);
    int n = rs->FieldCount();
    long rows = 0;
    for (; !rs->IsEOF(); rs->MoveNext()) {
      // Passes the address of the value, so no Variant is copied; this relies on Value returning a
      // reference.
      for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(&rs->Value(i));
      ++rows;
    }
    rs->Close();
    if (rows != 100000) state.SkipWithError("wrong row count");
  }
}

// The same scan, each field looked up by name as the data classes read them.
void scan_recordset_by_name(benchmark::State& state) {
  // These have to match the column names in kItem; they stand in table order, so this case reads
  // the same fields in the same order as the scan by position.
  static const char* kNames[] = {"OID",      "NOME", "CODIGO",  "PRECO",
                                 "CRIADOEM", "OBS",  "RESCOPO", "EXCLUIDO"};
  fill_items("scan.db", 100000);
  auto conn = make<rs::Connection>();
  conn->Open(connection_string("scan.db"));
  for (auto _ : state) {
    auto rs = run_query(conn, kScan);
    for (; !rs->IsEOF(); rs->MoveNext())
      for (const char* name : kNames) benchmark::DoNotOptimize(&rs->Value(name));
    rs->Close();
  }
}

constexpr int kFirstAppended = 10000000;  // above every row of the filled tables
// Repeats the number in kFirstAppended, and the two must change together. The first appended OID
// is 10000001, so the delete takes the appended rows and leaves the filled ones, whose OIDs end at
// 1,000,000 at most.
constexpr const char* kDropAppended = "DELETE FROM item WHERE OID > 10000000";
// Shared by the append cases and not set back between runs, so an OID is not used twice even when
// the library calls a case several times to settle its iteration count.
int g_next_oid = kFirstAppended;

// There is no BEGIN, so each insert commits by itself and the commit is part of the measured time.
// Columns not named in the statement stay NULL.
void append_raw(benchmark::State& state, const char* file) {
  fill_items(file, rows_of(file));
  sqlite3* db = open_raw(file);
  sqlite3_stmt* st;
  must(sqlite3_prepare_v2(db, "INSERT INTO item (OID, NOME, CODIGO) VALUES (?, ?, ?)", -1, &st,
                          nullptr),
       db);
  long done = 0;
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, ++g_next_oid);
    sqlite3_bind_text(st, 2, "novo", -1, SQLITE_STATIC);
    sqlite3_bind_int(st, 3, 7);
    must(sqlite3_step(st), db);
    sqlite3_reset(st);
    bench::keep_size(state, done, [&] { exec(db, kDropAppended); });
  }
  sqlite3_finalize(st);
  // Removes the last batch, which may be shorter than kKeep, so that the next case on this file
  // starts from the filled rows alone.
  exec(db, kDropAppended);
  sqlite3_close(db);
}

// Each iteration opens the table by name with a new command and record set, as a one-row append in
// a page would; only the connection is reused.
void append_recordset(benchmark::State& state, const char* file) {
  fill_items(file, rows_of(file));
  auto conn = make<rs::Connection>();
  conn->Open(connection_string(file));
  long done = 0;
  for (auto _ : state) {
    auto cmd = make<rs::Command>();
    cmd->ActiveConnection = conn;
    cmd->CommandType = rs::adCmdTable;
    cmd->SetCommandText("item");
    auto rs = make<rs::Recordset>();
    // A keyset cursor with optimistic locking asks for a set that can be written to, which AddNew
    // and Update need.
    rs->CursorType = rs::adOpenKeyset;
    rs->LockType = rs::adLockOptimistic;
    rs->Open(cmd);
    rs->AddNew();
    rs->SetValue("OID", Variant(++g_next_oid));
    rs->SetValue("NOME", Variant("novo"));
    rs->SetValue("CODIGO", Variant(7));
    rs->Update();
    rs->Close();
    bench::keep_size(state, done, [&] { conn->Execute(kDropAppended); });
  }
  conn->Execute(kDropAppended);
}

void procedure_raw(benchmark::State& state) {
  make_procedure_db();
  sqlite3* db = open_raw("proc.db");
  // BEGIN IMMEDIATE takes the write lock at the start, before the counter is touched, so two
  // callers cannot both be midway through an allocation.
  sqlite3_stmt *begin, *call, *commit;
  must(sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr), db);
  must(sqlite3_prepare_v2(db, "UPDATE oid_counter SET v = v + 1 RETURNING v AS novooid", -1, &call,
                          nullptr),
       db);
  must(sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr), db);
  for (auto _ : state) {
    must(sqlite3_step(begin), db);
    sqlite3_reset(begin);
    must(sqlite3_step(call), db);
    benchmark::DoNotOptimize(sqlite3_column_int(call, 0));
    // Steps the UPDATE to its end before the COMMIT, because SQLite refuses to commit while a
    // writing statement is still in progress.
    while (sqlite3_step(call) == SQLITE_ROW) {
    }
    sqlite3_reset(call);
    must(sqlite3_step(commit), db);
    sqlite3_reset(commit);
  }
  sqlite3_finalize(begin);
  sqlite3_finalize(call);
  sqlite3_finalize(commit);
  sqlite3_close(db);
}

void procedure_recordset(benchmark::State& state) {
  make_procedure_db();
  auto conn = make<rs::Connection>();
  conn->Open(connection_string("proc.db"));
  for (auto _ : state) {
    auto cmd = make<rs::Command>();
    cmd->ActiveConnection = conn;
    cmd->CommandType = rs::adCmdStoredProc;
    cmd->SetCommandText("atualoid");
    // The output parameter has the name of the column the body returns, novooid, and is read back
    // after Execute.
    cmd->Append(cmd->CreateParameter("novooid", rs::adInteger, rs::adParamOutput));
    cmd->Execute();
    benchmark::DoNotOptimize(cmd->Parameters("novooid")->Value.to_long());
  }
}

// The open 100,000-row set the bulk and paging pairs work on.
Ref<rs::Recordset> open_scan(Ref<rs::Connection>& conn) {
  fill_items("scan.db", 100000);
  // The connection goes back through the reference, so the caller holds it for as long as the
  // record set. The query runs here, before the timed loop, so the bulk and paging cases measure
  // only work on a set already open.
  conn = make<rs::Connection>();
  conn->Open(connection_string("scan.db"));
  return run_query(conn, kScan);
}

void bulk_getrows(benchmark::State& state) {
  Ref<rs::Connection> conn;
  auto rs = open_scan(conn);
  for (auto _ : state) {
    // GetRows reads from the current row to the end, so each iteration has to go back to the first
    // row or it would find nothing left.
    call(*rs, "MoveFirst");
    Variant rows = call(*rs, "GetRows");
    // The outer array is by field and the inner one by row, so the size of the first column is the
    // row count.
    if (rows.array()[0].array().size() != 100000) state.SkipWithError("wrong row count");
  }
}

// What a page writes without GetRows: each field's value through Fields(i).Value.
void bulk_fields_loop(benchmark::State& state) {
  Ref<rs::Connection> conn;
  auto rs = open_scan(conn);
  const int n = get(*rs, "FieldCount").to_long();
  for (auto _ : state) {
    call(*rs, "MoveFirst");
    // One empty array per field, the same shape that GetRows gives.
    Variant::Array columns(static_cast<std::size_t>(n), Variant(Variant::Array{}));
    while (!get(*rs, "EOF").to_bool()) {
      for (int i = 0; i < n; ++i) {
        // Each value costs two calls by name, Fields and then Value. With 8 columns and 100,000
        // rows that is 1,600,000 of them per iteration, besides EOF and MoveNext for each row.
        Variant f = call(*rs, "Fields", {Variant(i)});
        columns[static_cast<std::size_t>(i)].array().push_back(get(*f.to_object(), "Value"));
      }
      call(*rs, "MoveNext");
    }
    if (columns[0].array().size() != 100000) state.SkipWithError("wrong row count");
  }
}

void bulk_getstring(benchmark::State& state) {
  Ref<rs::Connection> conn;
  auto rs = open_scan(conn);
  for (auto _ : state) {
    call(*rs, "MoveFirst");
    benchmark::DoNotOptimize(call(*rs, "GetString"));
  }
}

void bulk_string_loop(benchmark::State& state) {
  Ref<rs::Connection> conn;
  auto rs = open_scan(conn);
  const int n = get(*rs, "FieldCount").to_long();
  for (auto _ : state) {
    call(*rs, "MoveFirst");
    std::string out;
    while (!get(*rs, "EOF").to_bool()) {
      for (int i = 0; i < n; ++i) {
        Variant f = call(*rs, "Fields", {Variant(i)});
        out += get(*f.to_object(), "Value").text();
        // A tab between fields and a carriage return after the last, the default separators of
        // GetString: 8 columns give 7 tabs and one return per row.
        out += i + 1 < n ? '\t' : '\r';
      }
      call(*rs, "MoveNext");
    }
    benchmark::DoNotOptimize(out);
  }
}

constexpr int kPage = 500;

// Reading field 0 after the move makes the case include reaching the row's data, not just setting
// a position.
void page_absolute(benchmark::State& state) {
  Ref<rs::Connection> conn;
  auto rs = open_scan(conn);
  for (auto _ : state) {
    put(*rs, "AbsolutePage", Variant(kPage));
    benchmark::DoNotOptimize(call(*rs, "Collect", {Variant(0)}));
  }
}

void page_move_next(benchmark::State& state) {
  Ref<rs::Connection> conn;
  auto rs = open_scan(conn);
  // Page 500 starts after 499 full pages. With a page size of 10, that is 4990 moves from the
  // first row, ending on row 4991.
  const int skip = (kPage - 1) * get(*rs, "PageSize").to_long();
  for (auto _ : state) {
    call(*rs, "MoveFirst");
    for (int i = 0; i < skip; ++i) call(*rs, "MoveNext");
    benchmark::DoNotOptimize(call(*rs, "Collect", {Variant(0)}));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("database files in %s\n", bench::bench_dir().c_str());
  // Registers by call rather than by macro so that extra arguments, here the file name, reach the
  // benchmark function. They are kept as pointers, which is enough for string literals.
  auto add = [](const char* name, auto fn, benchmark::TimeUnit unit, auto... args) {
    benchmark::RegisterBenchmark(name, fn, args...)->Unit(unit);
  };
  add("scan/raw", scan_raw, benchmark::kMillisecond);
  add("scan/recordset", scan_recordset, benchmark::kMillisecond);
  add("scan/recordset_by_name", scan_recordset_by_name, benchmark::kMillisecond);
  add("append_1000/raw", append_raw, benchmark::kMicrosecond, "small.db");
  add("append_1000/recordset", append_recordset, benchmark::kMicrosecond, "small.db");
  add("append_1000000/raw", append_raw, benchmark::kMicrosecond, "big.db");
  add("append_1000000/recordset", append_recordset, benchmark::kMicrosecond, "big.db");
  add("procedure/raw", procedure_raw, benchmark::kMicrosecond);
  add("procedure/recordset", procedure_recordset, benchmark::kMicrosecond);
  add("bulk/getrows", bulk_getrows, benchmark::kMillisecond);
  add("bulk/fields_loop", bulk_fields_loop, benchmark::kMillisecond);
  add("bulk/getstring", bulk_getstring, benchmark::kMillisecond);
  add("bulk/string_loop", bulk_string_loop, benchmark::kMillisecond);
  add("page500/absolute_page", page_absolute, benchmark::kMicrosecond);
  add("page500/move_next", page_move_next, benchmark::kMicrosecond);
  // Reads the command-line flags, the filter among them, so it has to come before the run. Files
  // are filled inside the cases, so those filtered out build nothing.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
