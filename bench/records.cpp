// cadastrar_item and fObterNovoNumOrd on SQLite files, against the same statements run with
// the SQLite API alone, each prepared once (BEGIN and COMMIT too).
//   cadastrar_item/N: an oid from atualoid, then one row appended through OpenTable, with
//   item already holding N rows (the cost must not grow with N);
//   fObterNovoNumOrd/N: the next number of a series that already has N numbers.
// The files are in memory unless TESSELA_BENCH_DIR names a folder (bench_dir.h). Every kKeep
// calls each side deletes, untimed, the rows it added, so that the tables keep their size.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_dir.h"
#include "conn/cconn.h"
#include "host/event_log.h"
#include "records/cbase.h"
#include "recordset/dialects/sqlite_functions.h"
#include "recordset/schema.h"

namespace {

using namespace tessela;

// The filled rows' oids start here, far above those atualoid hands out during a run.
constexpr int kFilledItems = 1000000000, kFilledNumbers = 2000000000;

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
    throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3* db, const char* sql) {
  check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
}

// A database made from the schema, with `items` rows in item and the numbers 1..`numbers` of
// the code NF in chaveunica; made once per pair and shared by the benchmarks that use it.
std::string database(long items, long numbers) {
  static std::map<std::pair<long, long>, std::string> made;
  auto& path = made[{items, numbers}];
  if (!path.empty()) return path;
  path = bench::bench_file("db-" + std::to_string(items) + "-" + std::to_string(numbers));
  {
    auto conn = make<CConn>();
    conn->IsWeb = false;
    conn->ConfigureConn(false, "Provider=SQLite;Data Source=" + path);
    if (!conn->OpenConn()) throw std::runtime_error(conn->LastError);
    rs::create_schema(*conn->conex);
    conn->CloseConn();
  }
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db);
  rs::sqlite::register_dialect_functions(db);  // the schema's collation and functions
  exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO item (OID, CID, NOME, RESCOPO, CRIADOPOR, CRIADOEM, "
                           "ATUALIZADOPOR, ATUALIZADOEM, OBSERVACAO, CODIGO, EXCLUIDO) VALUES "
                           "(?, 100, 'Nome', 7, 1, '2004-03-05 13:45:07', 1, "
                           "'2004-03-05 13:45:07', '', '', 0)",
                           -1, &st, nullptr),
        db);
  for (long i = 0; i < items; ++i) {
    sqlite3_bind_int(st, 1, static_cast<int>(kFilledItems + i));
    check(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  check(sqlite3_prepare_v2(db, "INSERT INTO chaveunica (OID, DESCRICAO) VALUES (?, ?)", -1, &st,
                           nullptr),
        db);
  for (long n = 1; n <= numbers; ++n) {
    std::string d = "##NF##" + std::to_string(n);
    sqlite3_bind_int(st, 1, static_cast<int>(kFilledNumbers + n));
    sqlite3_bind_text(st, 2, d.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  exec(db, "COMMIT");
  sqlite3_close(db);
  return path;
}

Ref<CBase> opened_base(const std::string& path) {
  auto base = make<CBase>();
  base->IsWeb = false;
  base->oConn->IsWeb = false;
  base->oConn->ConfigureConn(false, "Provider=SQLite;Data Source=" + path);
  if (!base->oConn->OpenConn()) throw std::runtime_error(base->oConn->LastError);
  return base;
}

// The last oid atualoid handed out: what a run adds lies between it and the filled rows.
int last_oid(const std::string& path) {
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db);
  rs::sqlite::register_dialect_functions(db);  // the schema's collation and functions
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT ULTIMO FROM controleoid WHERE ID = 1", -1, &st, nullptr),
        db);
  check(sqlite3_step(st), db);
  int oid = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return oid;
}

std::string drop_added(const char* table, int after, int filled) {
  return std::string("DELETE FROM ") + table + " WHERE OID > " + std::to_string(after) +
         " AND OID < " + std::to_string(filled);
}

// The raw side: one connection set up as the layer sets up its own, and its statements,
// prepared once.
struct Raw {
  sqlite3* db = nullptr;
  sqlite3_stmt *begin = nullptr, *commit = nullptr;
  explicit Raw(const std::string& path) {
    check(sqlite3_open(path.c_str(), &db), db);
    rs::sqlite::register_dialect_functions(db);  // the schema's collation and functions
    sqlite3_busy_timeout(db, 60000);
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA foreign_keys=ON");
    begin = prepare("BEGIN IMMEDIATE");
    commit = prepare("COMMIT");
  }
  ~Raw() {
    sqlite3_finalize(begin);
    sqlite3_finalize(commit);
    sqlite3_close_v2(db);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
    return st;
  }
  void step(sqlite3_stmt* st) {
    check(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  // The allocation procedure's statement, in an immediate transaction as the layer runs it.
  int next_oid(sqlite3_stmt* st) {
    step(begin);
    check(sqlite3_step(st), db);
    int oid = sqlite3_column_int(st, 0);
    sqlite3_reset(st);
    step(commit);
    return oid;
  }
};

void BM_cadastrar_item(benchmark::State& state) {
  const std::string path = database(state.range(0), 0);
  const std::string drop = drop_added("item", last_oid(path), kFilledItems);
  auto base = opened_base(path);
  long done = 0;
  for (auto _ : state) {
    if (base->cadastrar_item(1, "Nome", 100) == -1) state.SkipWithError(base->LastError.c_str());
    bench::keep_size(state, done, [&] { base->oConn->conex->Execute(drop); });
  }
  base->oConn->conex->Execute(drop);
}

void BM_cadastrar_item_raw(benchmark::State& state) {
  const std::string path = database(state.range(0), 0);
  const std::string drop = drop_added("item", last_oid(path), kFilledItems);
  Raw raw(path);
  sqlite3_stmt* oid = raw.prepare(
      "UPDATE controleoid SET ULTIMO = ULTIMO + 1 WHERE ID = 1 RETURNING ULTIMO AS novooid");
  sqlite3_stmt* insert = raw.prepare(
      "INSERT INTO item (RESCOPO, CRIADOPOR, ATUALIZADOPOR, CODIGO, CRIADOEM, ATUALIZADOEM, "
      "OBSERVACAO, NOME, EXCLUIDO, CID, OID) VALUES (7, 1, 1, '', ?, ?, '', 'Nome', 0, 100, ?)");
  long done = 0;
  for (auto _ : state) {
    int o = raw.next_oid(oid);
    sqlite3_bind_text(insert, 1, "2004-03-05 13:45:07", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, "2004-03-05 13:45:07", -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, o);
    raw.step(insert);
    bench::keep_size(state, done, [&] { exec(raw.db, drop.c_str()); });
  }
  exec(raw.db, drop.c_str());
  sqlite3_finalize(oid);
  sqlite3_finalize(insert);
}

void BM_fObterNovoNumOrd(benchmark::State& state) {
  const std::string path = database(0, state.range(0));
  const std::string drop = drop_added("chaveunica", last_oid(path), kFilledNumbers);
  auto base = opened_base(path);
  long done = 0;
  for (auto _ : state) {
    if (base->fObterNovoNumOrd("NF") == -1) state.SkipWithError(base->LastError.c_str());
    bench::keep_size(state, done, [&] { base->oConn->conex->Execute(drop); });
  }
  base->oConn->conex->Execute(drop);
}

void BM_fObterNovoNumOrd_raw(benchmark::State& state) {
  const std::string path = database(0, state.range(0));
  const std::string drop = drop_added("chaveunica", last_oid(path), kFilledNumbers);
  Raw raw(path);
  sqlite3_stmt* max = raw.prepare(
      "SELECT IFNULL(MAX(CAST(SUBSTR(descricao, 7, 100) AS INTEGER)) + 1, 1) FROM chaveunica "
      "WHERE descricao LIKE ? ESCAPE '!' AND SUBSTR(descricao, 7, 100) NOT GLOB '*[^0-9]*'");
  sqlite3_stmt* oid = raw.prepare(
      "UPDATE controleoid SET ULTIMO = ULTIMO + 1 WHERE ID = 1 RETURNING ULTIMO AS novooid");
  sqlite3_stmt* insert = raw.prepare("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (?, ?)");
  long done = 0;
  for (auto _ : state) {
    sqlite3_bind_text(max, 1, "##NF##_%", -1, SQLITE_STATIC);
    check(sqlite3_step(max), raw.db);
    int n = sqlite3_column_int(max, 0);
    sqlite3_reset(max);
    int o = raw.next_oid(oid);
    std::string d = "##NF##" + std::to_string(n);
    sqlite3_bind_int(insert, 1, o);
    sqlite3_bind_text(insert, 2, d.c_str(), -1, SQLITE_TRANSIENT);
    raw.step(insert);
    bench::keep_size(state, done, [&] { exec(raw.db, drop.c_str()); });
  }
  exec(raw.db, drop.c_str());
  sqlite3_finalize(max);
  sqlite3_finalize(oid);
  sqlite3_finalize(insert);
}

void sizes(benchmark::internal::Benchmark* b, std::initializer_list<long> args) {
  for (long a : args) b->Arg(a);
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_cadastrar_item)->Apply([](auto* b) { sizes(b, {1000, 1000000}); });
BENCHMARK(BM_cadastrar_item_raw)->Apply([](auto* b) { sizes(b, {1000, 1000000}); });
BENCHMARK(BM_fObterNovoNumOrd)->Apply([](auto* b) { sizes(b, {10000}); });
BENCHMARK(BM_fObterNovoNumOrd_raw)->Apply([](auto* b) { sizes(b, {10000}); });

}  // namespace

int main(int argc, char** argv) {
  tessela::host::set_event_sink(std::make_shared<tessela::host::MemorySink>());
  std::printf("database files in %s\n", tessela::bench::bench_dir().c_str());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
