// Gerar_Oid from 8 processes on one SQLite file, against a raw SQLite loop running the same
// statements (BEGIN IMMEDIATE, the atualoid statement, COMMIT) with a busy handler that retries
// after tens of microseconds. The processes are forked and their connections opened before a
// start barrier, so a run's time is the allocations alone: from the barrier to the last process
// done. Counters: oids_per_s (all processes together) and finish_spread (last finish minus first
// finish, over the run's time: 0 when the processes finish together). With TESSELA_PG set, the
// same for PostgreSQL through ODBC (no raw side).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "host/event_log.h"
#include "records/cbase.h"
#include "recordset/dialects/sqlite_functions.h"
#include "recordset/pool.h"
#include "recordset/recordset.h"
#include "recordset/schema.h"

namespace {

using namespace tessela;

constexpr int kProcesses = 8, kCalls = 500;  // processes unless a benchmark says

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A database made from the schema: a SQLite file, one per side.
std::string database(const char* name) {
  std::string path = bench::bench_file(name);
  auto c = make<rs::Connection>();
  c->Open("Provider=SQLite;Data Source=" + path);
  rs::create_schema(*c);
  c->Close();
  rs::clear_pool();  // nothing open crosses into the children
  return path;
}

// The server of TESSELA_PG with the schema in a server schema of its own; empty without one.
std::string postgresql() {
  const char* pg = std::getenv("TESSELA_PG");
  if (!pg || !*pg) return "";
  {
    auto c = make<rs::Connection>();
    c->Open(pg);
    c->execute_native("CREATE SCHEMA IF NOT EXISTS tessela_bench_oid");
  }
  std::string cs = pg;
  if (cs.back() != ';') cs += ';';
  cs += "ConnSettings=SET search_path TO tessela_bench_oid;";
  {
    auto c = make<rs::Connection>();
    c->Open(cs);
    rs::create_schema(*c);
  }
  rs::clear_pool();
  return cs;
}

// The same server schema in the native provider's form, and in libpq's.
std::string postgresql_native(bool libpq) {
  const std::string odbc = postgresql();
  if (odbc.empty()) return "";
  std::string out = libpq ? "" : "Provider=PostgreSQL;";
  auto take = [&](const char* odbc_key, const char* key) {
    const std::string k = std::string(odbc_key) + "=";
    auto at = odbc.find(k);
    if (at == std::string::npos) return;
    auto end = odbc.find(';', at);
    std::string v = odbc.substr(at + k.size(),
                                end == std::string::npos ? std::string::npos : end - at - k.size());
    if (!v.empty()) out += std::string(key) + (libpq ? "='" + v + "' " : "=" + v + ";");
  };
  take("Server", libpq ? "host" : "Host");
  take("Port", libpq ? "port" : "Port");
  take("Database", libpq ? "dbname" : "Database");
  take("Uid", libpq ? "user" : "User ID");
  take("Pwd", libpq ? "password" : "Password");
  return out + (libpq ? "options='-c search_path=tessela_bench_oid'"
                      : "options=-c search_path=tessela_bench_oid;");
}

// One process's allocations: `open` runs before the barrier, the returned call after it.
using Allocator = std::function<bool()>;
using Opener = std::function<Allocator()>;

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
    throw std::runtime_error(sqlite3_errmsg(db));
}

// Retries after 10, 20 ... 100 microseconds, for at most about a minute.
int short_retry(void*, int count) {
  if (count > 600000) return 0;
  usleep(static_cast<useconds_t>(10 * (1 + std::min(count, 9))));
  return 1;
}

Opener layer(const std::string& cs) {
  return [cs] {
    auto base = make<CBase>();
    base->IsWeb = false;
    base->oConn->IsWeb = false;
    base->oConn->ConfigureConn(false, cs);
    if (!base->oConn->OpenConn()) throw std::runtime_error(base->oConn->LastError);
    return Allocator([base] {
      for (int i = 0; i < kCalls; ++i)
        if (base->Gerar_Oid() == -1) return false;
      return true;
    });
  };
}

Opener raw(const std::string& path) {
  return [path] {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    rs::sqlite::register_dialect_functions(db);  // the schema's collation and functions
    sqlite3_busy_handler(db, short_retry, nullptr);
    check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON", nullptr, nullptr,
                       nullptr),
          db);
    auto prepare = [db](const char* sql) {
      sqlite3_stmt* st = nullptr;
      check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
      return st;
    };
    sqlite3_stmt* begin = prepare("BEGIN IMMEDIATE");
    sqlite3_stmt* next = prepare(
        "UPDATE controleoid SET ULTIMO = ULTIMO + 1 WHERE ID = 1 RETURNING ULTIMO AS novooid");
    sqlite3_stmt* commit = prepare("COMMIT");
    return Allocator([=] {
      for (int i = 0; i < kCalls; ++i) {
        if (sqlite3_step(begin) != SQLITE_DONE) return false;
        sqlite3_reset(begin);
        if (sqlite3_step(next) != SQLITE_ROW) return false;
        benchmark::DoNotOptimize(sqlite3_column_int(next, 0));
        while (sqlite3_step(next) == SQLITE_ROW) {
        }
        sqlite3_reset(next);
        if (sqlite3_step(commit) != SQLITE_DONE) return false;
        sqlite3_reset(commit);
      }
      return true;
    });
  };
}

struct Finish {
  std::int64_t at_ns;
  int ok;
};

void read_all(int fd, void* to, std::size_t n) {
  auto* p = static_cast<char*>(to);
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got <= 0) throw std::runtime_error("a process ended before reporting");
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

// One run: fork, open, barrier, allocate. Returns the seconds from the barrier to the last
// finish and the spread of the finishes.
std::pair<double, double> run(const Opener& open, int processes) {
  int ready[2], go[2], done[2];
  if (pipe(ready) || pipe(go) || pipe(done)) throw std::runtime_error("pipe");
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      close(done[0]);
      Finish f{0, 0};
      Allocator allocate;
      try {
        allocate = open();
      } catch (...) {
      }
      // Ready even when the open failed, so that the parent never waits for it.
      char c = 1;
      if (write(ready[1], &c, 1) != 1) _exit(1);
      ssize_t eof = read(go[0], &c, 1);  // the parent's close wakes every process at once
      (void)eof;
      try {
        f.ok = allocate && allocate() ? 1 : 0;
      } catch (...) {
      }
      f.at_ns = now_ns();
      _exit(write(done[1], &f, sizeof f) == sizeof f ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(ready[1]);
  close(go[0]);
  close(done[1]);
  std::vector<char> c(static_cast<std::size_t>(processes));
  read_all(ready[0], c.data(), c.size());
  const std::int64_t start = now_ns();
  close(go[1]);
  std::vector<Finish> finishes(static_cast<std::size_t>(processes));
  read_all(done[0], finishes.data(), sizeof(Finish) * finishes.size());
  close(ready[0]);
  close(done[0]);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  std::int64_t first = finishes[0].at_ns, last = first;
  for (const Finish& f : finishes) {
    if (!f.ok) throw std::runtime_error("an allocation failed");
    first = std::min(first, f.at_ns);
    last = std::max(last, f.at_ns);
  }
  const double total = static_cast<double>(last - start) / 1e9;
  return {total, static_cast<double>(last - first) / 1e9 / total};
}

void allocations(benchmark::State& st, const Opener& open, int processes = kProcesses) {
  double seconds = 0, spread = 0;
  for (auto _ : st) {
    try {
      auto [s, f] = run(open, processes);
      st.SetIterationTime(s);
      seconds += s;
      spread = std::max(spread, f);
    } catch (const std::exception& e) {
      st.SkipWithError(e.what());
      return;
    }
  }
  st.counters["oids_per_s"] = static_cast<double>(st.iterations()) * processes * kCalls / seconds;
  st.counters["finish_spread"] = spread;
}

void BM_Gerar_Oid_8_processes(benchmark::State& st) {
  allocations(st, layer("Provider=SQLite;Data Source=" + database("layer.db")));
}
void BM_Gerar_Oid_8_processes_raw(benchmark::State& st) {
  allocations(st, raw(database("raw.db")));
}
void BM_Gerar_Oid_8_processes_Postgresql(benchmark::State& st) {
  static const std::string cs = postgresql();
  if (cs.empty()) {
    st.SkipWithError("TESSELA_PG is not set: no PostgreSQL server to measure");
    return;
  }
  allocations(st, layer(cs));
}

// The native provider, and libpq alone calling the same procedure prepared once.
void BM_Gerar_Oid_PostgresqlNative(benchmark::State& st) {
  static const std::string cs = postgresql_native(false);
  if (cs.empty()) {
    st.SkipWithError("TESSELA_PG is not set: no PostgreSQL server to measure");
    return;
  }
  allocations(st, layer(cs), static_cast<int>(st.range(0)));
}
void BM_Gerar_Oid_PostgresqlNative_raw(benchmark::State& st) {
  static const std::string cs = postgresql_native(true);
  if (cs.empty()) {
    st.SkipWithError("TESSELA_PG is not set: no PostgreSQL server to measure");
    return;
  }
  Opener libpq = [] {
    PGconn* pq = PQconnectdb(cs.c_str());
    if (PQstatus(pq) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(pq));
    PQclear(PQprepare(pq, "oid", "CALL atualoid(NULL)", 0, nullptr));
    return Allocator([pq] {
      bool ok = true;
      for (int i = 0; i < kCalls && ok; ++i) {
        PGresult* r = PQexecPrepared(pq, "oid", 0, nullptr, nullptr, nullptr, 0);
        ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        PQclear(r);
      }
      PQfinish(pq);
      return ok;
    });
  };
  allocations(st, libpq, static_cast<int>(st.range(0)));
}

// Each iteration is a whole run of 8 x kCalls allocations.
BENCHMARK(BM_Gerar_Oid_8_processes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gerar_Oid_8_processes_raw)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gerar_Oid_8_processes_Postgresql)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("ODBCSYSINI", TESSELA_SOURCE_DIR "/odbc", 0);  // the project's driver registrations
  host::set_event_sink(std::make_shared<host::MemorySink>());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
BENCHMARK(BM_Gerar_Oid_PostgresqlNative)
    ->ArgName("processes")
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gerar_Oid_PostgresqlNative_raw)
    ->ArgName("processes")
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
