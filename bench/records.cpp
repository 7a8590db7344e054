// cadastrar_item and fObterNovoNumOrd on SQLite files, against the same statements run with
// the SQLite API alone, printed as ratios after the usual table.
//   cadastrar_item/N: an oid from atualoid, then one row appended through OpenTable, with
//   item already holding N rows (the cost must not grow with N);
//   fObterNovoNumOrd/N: the next number of a series that already has N numbers.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "conn/cconn.h"
#include "host/event_log.h"
#include "records/cbase.h"
#include "recordset/schema.h"

namespace {

using namespace tessela;

std::filesystem::path folder() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("tessela-bench-records-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
    throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

// A database made from the schema, with `items` rows in item and the numbers 1..`numbers` of
// the code NF in chaveunica; made once per pair and shared by the benchmarks that use it.
std::string database(long items, long numbers) {
  static std::map<std::pair<long, long>, std::string> made;
  auto& path = made[{items, numbers}];
  if (!path.empty()) return path;
  path = (folder() / ("db-" + std::to_string(items) + "-" + std::to_string(numbers))).string();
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
    sqlite3_bind_int(st, 1, static_cast<int>(1000000000 + i));
    check(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  check(sqlite3_prepare_v2(db, "INSERT INTO chaveunica (OID, DESCRICAO) VALUES (?, ?)", -1, &st,
                           nullptr),
        db);
  for (long n = 1; n <= numbers; ++n) {
    std::string d = "##NF##" + std::to_string(n);
    sqlite3_bind_int(st, 1, static_cast<int>(2000000000 + n));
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

// The raw side: one connection and its statements, prepared once.
struct Raw {
  sqlite3* db = nullptr;
  explicit Raw(const std::string& path) {
    check(sqlite3_open(path.c_str(), &db), db);
    sqlite3_busy_timeout(db, 60000);
  }
  ~Raw() { sqlite3_close_v2(db); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
    return st;
  }
  // The allocation procedure's statement, in an immediate transaction as the layer runs it.
  int next_oid(sqlite3_stmt* st) {
    exec(db, "BEGIN IMMEDIATE");
    check(sqlite3_step(st), db);
    int oid = sqlite3_column_int(st, 0);
    sqlite3_reset(st);
    exec(db, "COMMIT");
    return oid;
  }
};

void BM_cadastrar_item(benchmark::State& state) {
  auto base = opened_base(database(state.range(0), 0));
  for (auto _ : state) {
    if (base->cadastrar_item(1, "Nome", 100) == -1) state.SkipWithError(base->LastError.c_str());
  }
}

void BM_cadastrar_item_raw(benchmark::State& state) {
  Raw raw(database(state.range(0), 0));
  sqlite3_stmt* oid = raw.prepare(
      "UPDATE controleoid SET ULTIMO = ULTIMO + 1 WHERE ID = 1 RETURNING ULTIMO AS novooid");
  sqlite3_stmt* insert = raw.prepare(
      "INSERT INTO item (RESCOPO, CRIADOPOR, ATUALIZADOPOR, CODIGO, CRIADOEM, ATUALIZADOEM, "
      "OBSERVACAO, NOME, EXCLUIDO, CID, OID) VALUES (7, 1, 1, '', ?, ?, '', 'Nome', 0, 100, ?)");
  for (auto _ : state) {
    int o = raw.next_oid(oid);
    sqlite3_bind_text(insert, 1, "2004-03-05 13:45:07", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, "2004-03-05 13:45:07", -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, o);
    check(sqlite3_step(insert), raw.db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(oid);
  sqlite3_finalize(insert);
}

void BM_fObterNovoNumOrd(benchmark::State& state) {
  auto base = opened_base(database(0, state.range(0)));
  for (auto _ : state) {
    if (base->fObterNovoNumOrd("NF") == -1) state.SkipWithError(base->LastError.c_str());
  }
}

void BM_fObterNovoNumOrd_raw(benchmark::State& state) {
  Raw raw(database(0, state.range(0)));
  sqlite3_stmt* max = raw.prepare(
      "SELECT IFNULL(MAX(CAST(SUBSTR(descricao, 7, 100) AS INTEGER)) + 1, 1) FROM chaveunica "
      "WHERE descricao LIKE ? ESCAPE '!'");
  sqlite3_stmt* oid = raw.prepare(
      "UPDATE controleoid SET ULTIMO = ULTIMO + 1 WHERE ID = 1 RETURNING ULTIMO AS novooid");
  sqlite3_stmt* insert = raw.prepare("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (?, ?)");
  for (auto _ : state) {
    sqlite3_bind_text(max, 1, "##NF##%", -1, SQLITE_STATIC);
    check(sqlite3_step(max), raw.db);
    int n = sqlite3_column_int(max, 0);
    sqlite3_reset(max);
    int o = raw.next_oid(oid);
    std::string d = "##NF##" + std::to_string(n);
    sqlite3_bind_int(insert, 1, o);
    sqlite3_bind_text(insert, 2, d.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(insert), raw.db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(max);
  sqlite3_finalize(oid);
  sqlite3_finalize(insert);
}

// Wall time is mostly the disk's syncs, which vary with the machine's load: the medians of
// five repetitions, in wall and in processor time.
void sizes(benchmark::internal::Benchmark* b, std::initializer_list<long> args) {
  for (long a : args) b->Arg(a);
  b->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_cadastrar_item)->Apply([](auto* b) { sizes(b, {1000, 1000000}); });
BENCHMARK(BM_cadastrar_item_raw)->Apply([](auto* b) { sizes(b, {1000, 1000000}); });
BENCHMARK(BM_fObterNovoNumOrd)->Apply([](auto* b) { sizes(b, {10000}); });
BENCHMARK(BM_fObterNovoNumOrd_raw)->Apply([](auto* b) { sizes(b, {10000}); });

// Keeps the median of each benchmark, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred && r.aggregate_name == "median")
        times_[r.run_name.function_name + "/" + r.run_name.args] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(runs);
  }
  void ratio(const char* what, const std::string& a, const std::string& b) const {
    auto x = times_.find(a), y = times_.find(b);
    if (x == times_.end() || y == times_.end()) return;
    std::printf("%-60s %6.2f %6.2f\n", what, x->second.first / y->second.first,
                x->second.second / y->second.second);
  }

 private:
  std::map<std::string, std::pair<double, double>> times_;  // wall, processor
};

}  // namespace

int main(int argc, char** argv) {
  tessela::host::set_event_sink(std::make_shared<tessela::host::MemorySink>());
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-60s %6s %6s\n", "Ratios of the median time per call", "wall", "cpu");
  reporter.ratio("cadastrar_item / raw SQLite, item of 1,000 rows",
                 "BM_cadastrar_item/1000", "BM_cadastrar_item_raw/1000");
  reporter.ratio("cadastrar_item / raw SQLite, item of 1,000,000 rows",
                 "BM_cadastrar_item/1000000", "BM_cadastrar_item_raw/1000000");
  reporter.ratio("cadastrar_item, 1,000,000 rows / 1,000 rows", "BM_cadastrar_item/1000000",
                 "BM_cadastrar_item/1000");
  reporter.ratio("fObterNovoNumOrd / raw SQLite, 10,000 numbers in the series",
                 "BM_fObterNovoNumOrd/10000", "BM_fObterNovoNumOrd_raw/10000");
  benchmark::Shutdown();
  std::filesystem::remove_all(folder());
  return 0;
}
