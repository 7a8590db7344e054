// The record-set layer over ODBC against PostgreSQL (the server TESSELA_PG names), each case
// beside libpq doing the same work on the same server:
//   - a 100,000-row SELECT read to the end, every value turned into a Variant (also through
//     bare ODBC calls, to tell the layer's cost from psqlODBC's);
//   - open + one-row SELECT with a bound value + close, with and without the layer's pool;
//   - one-row SELECT on an open connection with the statement trace off and on;
//   - cadastrar_item (an oid from atualoid, one row appended through OpenTable) against
//     CALL atualoid + INSERT through libpq.
// (The oid allocation under 8 processes is bench/oid.cpp.)
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "core/failure.h"
#include "records/cbase.h"
#include "recordset/pool.h"
#include "recordset/recordset.h"
#include "recordset/schema.h"
#include "recordset/trace.h"

namespace {

using namespace tessela;

// The row count is also the highest oid, because prepare_server numbers the rows from 1; the
// one-row cases rely on this to find a row for each oid they ask for.
constexpr int kRows = 100000;

// The server of TESSELA_PG, its schema tessela_bench (made by prepare_server).
std::string odbc_string() {
  const char* cs = std::getenv("TESSELA_PG");
  // An empty result means there is no server to measure; prepare_server tests for it and the cases
  // are skipped.
  if (!cs || !*cs) return "";
  std::string s = cs;
  // Ends the caller's string with a semicolon if it has none, so that ConnSettings starts a new
  // attribute.
  if (s.back() != ';') s += ';';
  return s + "ConnSettings=SET search_path TO tessela_bench;";
}

// The same server in libpq's form, from the ODBC string's Server, Port, Database, Uid, Pwd.
std::string libpq_string() {
  std::string cs = odbc_string(), out;
  // Copies one attribute if it is there and not empty, and otherwise leaves it to libpq's default.
  // Port=5433; becomes port='5433', for example. The key match is case-sensitive.
  auto take = [&](const char* odbc_key, const char* pq_key) {
    std::string k = std::string(odbc_key) + "=";
    auto at = cs.find(k);
    if (at == std::string::npos) return;
    auto end = cs.find(';', at);
    std::string v = cs.substr(at + k.size(),
                              end == std::string::npos ? std::string::npos : end - at - k.size());
    if (!v.empty()) out += std::string(pq_key) + "='" + v + "' ";
  };
  take("Server", "host");
  take("Port", "port");
  take("Database", "dbname");
  take("Uid", "user");
  take("Pwd", "password");
  return out + "options='-c search_path=tessela_bench'";
}

// The same server schema through the native provider.
std::string native_string(const std::string& schema = "tessela_bench") {
  // Starts from the libpq form, so the keys are picked out of the ODBC string in one place only.
  // The search path is not copied but written again from the schema argument, which lets the item
  // cases use their own schema.
  std::string pq = libpq_string(), out = "Provider=PostgreSQL;";
  auto take = [&](const char* pq_key, const char* key) {
    const std::string k = std::string(pq_key) + "='";
    auto at = pq.find(k);
    if (at == std::string::npos) return;
    // Each value was written between single quotes by libpq_string, so the next quote ends it.
    auto end = pq.find('\'', at + k.size());
    out += std::string(key) + "=" + pq.substr(at + k.size(), end - at - k.size()) + ";";
  };
  take("host", "Host");
  take("port", "Port");
  take("dbname", "Database");
  take("user", "User ID");
  take("password", "Password");
  return out + "options=-c search_path=" + schema + ";";
}

Ref<rs::Connection> open(const std::string& cs) {
  auto c = make<rs::Connection>();
  c->Open(cs);
  return c;
}

// Values in bind stand for the ? marks of the statement. The command and record set are new on
// each call, so their cost is part of what the cases measure.
Ref<rs::Recordset> query(const Ref<rs::Connection>& c, const std::string& sql,
                         std::vector<Variant> bind = {}) {
  auto cmd = make<rs::Command>();
  cmd->ActiveConnection = c;
  cmd->SetCommandText(sql);
  cmd->Bind = std::move(bind);
  auto rs = make<rs::Recordset>();
  rs->Open(cmd);
  return rs;
}

// The bench table, made once on the server.
bool prepare_server() {
  // The static runs this once per process, and later calls return its result. If it throws, the
  // static stays unset and the next call tries again.
  static bool ready = [] {
    if (odbc_string().empty()) return false;
    // Uses the caller's string as it is, because the schema has to exist before the connection
    // below can create its table there through the search path.
    open(std::getenv("TESSELA_PG"))->execute_native("CREATE SCHEMA IF NOT EXISTS tessela_bench");
    auto c = open(odbc_string());
    c->execute_native(
        "CREATE TABLE IF NOT EXISTS tessela_bench (oid integer PRIMARY KEY, nome varchar(60), "
        "valor double precision, criadoem timestamp(0))");
    auto n = query(c, "SELECT count(*) FROM tessela_bench");
    // Rows left by an earlier run are kept when their count is right; otherwise the table is
    // emptied and filled again. Row 1 gets valor 1.5 and the time 13:46:00, and each later row is
    // one minute further on.
    if (n->Value(0).to_double() != kRows) {
      c->execute_native("TRUNCATE tessela_bench");
      c->execute_native(
          "INSERT INTO tessela_bench SELECT g, 'Item número ' || g, g * 1.5, "
          "TIMESTAMP '2004-03-05 13:45:00' + g * INTERVAL '1 minute' FROM generate_series(1, " +
          std::to_string(kRows) + ") g");
    }
    return true;
  }();
  return ready;
}

// True tells the case to return at once, after marking it as skipped. It is called before a
// connection is opened, so without a server nothing else is tried.
bool skip(benchmark::State& st) {
  if (prepare_server()) return false;
  st.SkipWithError("TESSELA_PG is not set: no PostgreSQL server to measure");
  return true;
}

const std::string kSelectAll = "SELECT oid, nome, valor, criadoem FROM tessela_bench";
// The ? mark is for the layer's bound value; the libpq cases write the same statement with $1.
const std::string kSelectOne = "SELECT nome FROM tessela_bench WHERE oid = ?";

// The connection is opened once, untimed; each iteration sends the SELECT again and reads to the
// end. The row count guards against timing a partial read.
void select_100k(benchmark::State& st, const std::string& cs) {
  if (skip(st)) return;
  auto c = open(cs);
  for (auto _ : st) {
    auto rs = query(c, kSelectAll);
    long n = 0;
    for (; !rs->IsEOF(); rs->MoveNext()) {
      benchmark::DoNotOptimize(rs->Value(0));
      benchmark::DoNotOptimize(rs->Value(3));
      ++n;
    }
    if (n != kRows) st.SkipWithError("short read");
  }
  // Makes the report show rows per second beside the time per scan.
  st.SetItemsProcessed(st.iterations() * kRows);
}
void BM_Select100k_Odbc(benchmark::State& st) {
  select_100k(st, odbc_string());
}
void BM_Select100k_Native(benchmark::State& st) {
  select_100k(st, native_string());
}

// The driver alone: psqlODBC's rows through bare ODBC calls, each value into a Variant. What
// the layer adds over its driver is the ratio of BM_Select100k_Odbc to this.
void BM_Select100k_BareOdbc(benchmark::State& st) {
  if (skip(st)) return;
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT h = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  // The ODBC version has to be set on the environment before a connection handle can be allocated
  // from it.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string cs = odbc_string();
  // Rewrites everything from ConnSettings to the end of the string. The braces keep the semicolon
  // between the two SET statements inside the value, where it would otherwise end the attribute.
  // UTF8 makes the text arrive in that encoding.
  cs.replace(cs.find("ConnSettings="), std::string::npos,
             "ConnSettings={SET search_path TO tessela_bench; SET client_encoding TO 'UTF8'};");
  SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0,
                   nullptr, SQL_DRIVER_NOPROMPT);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h);
  for (auto _ : st) {
    SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kSelectAll.c_str())), SQL_NTS);
    std::vector<Variant> values;
    // Room for four values per row, 400,000 in all, so the vector does not grow during the loop.
    values.reserve(std::size_t{kRows} * 4);
    long n = 0;
    // Large enough for nome: 60 characters of at most 4 bytes in UTF-8 are 240 bytes, plus the
    // terminator.
    char text[256];
    SQLLEN ind = 0;
    while (SQL_SUCCEEDED(SQLFetch(h))) {
      std::int64_t i = 0;
      double d = 0;
      // The columns are fetched in rising order, which ODBC drivers may require of SQLGetData.
      SQLGetData(h, 1, SQL_C_SBIGINT, &i, 0, &ind);
      values.emplace_back(static_cast<int>(i));
      SQLGetData(h, 2, SQL_C_CHAR, text, sizeof text, &ind);
      // ind holds the length in bytes without the terminator. It is used as a length with no test
      // for NULL, which relies on the filled rows having none.
      values.emplace_back(std::string(text, static_cast<std::size_t>(ind)));
      SQLGetData(h, 3, SQL_C_DOUBLE, &d, 0, &ind);
      values.emplace_back(d);
      SQLGetData(h, 4, SQL_C_CHAR, text, sizeof text, &ind);
      values.emplace_back(*Date::parse(std::string_view(text, static_cast<std::size_t>(ind))));
      ++n;
    }
    // Closes the cursor but keeps the handle; without this the next SQLExecDirect would fail
    // because a cursor is still open.
    SQLFreeStmt(h, SQL_CLOSE);
    benchmark::DoNotOptimize(values.data());
    if (n != kRows) st.SkipWithError("short read");
  }
  // Handles go in the reverse order of their making, and the connection has to be disconnected
  // before its handle can be freed.
  SQLFreeHandle(SQL_HANDLE_STMT, h);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  st.SetItemsProcessed(st.iterations() * kRows);
}

// libpq: the rows in text form, each value turned into the Variant the layer gives.
void BM_Select100k_Libpq(benchmark::State& st) {
  if (skip(st)) return;
  PGconn* pq = PQconnectdb(libpq_string().c_str());
  for (auto _ : st) {
    // PQexec returns only when the whole result is in memory, so the loop below reads from memory,
    // not from the network.
    PGresult* r = PQexec(pq, kSelectAll.c_str());
    int rows = PQntuples(r);
    std::vector<Variant> values;
    values.reserve(static_cast<std::size_t>(rows) * 4);
    for (int i = 0; i < rows; ++i) {
      for (int col = 0; col < 4; ++col) {
        // A NULL has to be asked for separately, since PQgetvalue gives an empty string for it as
        // well.
        if (PQgetisnull(r, i, col)) {
          values.push_back(Variant::null());
          continue;
        }
        const char* v = PQgetvalue(r, i, col);
        int len = PQgetlength(r, i, col);
        switch (col) {
          case 0: {
            int x = 0;
            // Parses within the given length and without regard to the locale.
            std::from_chars(v, v + len, x);
            values.emplace_back(x);
            break;
          }
          case 2: {
            double d = 0;
            std::from_chars(v, v + len, d);
            values.emplace_back(d);
            break;
          }
          case 3:
            values.emplace_back(*Date::parse(std::string_view(v, static_cast<std::size_t>(len))));
            break;
          default:
            values.emplace_back(std::string(v, static_cast<std::size_t>(len)));
        }
      }
    }
    benchmark::DoNotOptimize(values.data());
    if (rows != kRows) st.SkipWithError("short read");
    // The pointers from PQgetvalue die here; by now each value has been turned into a Variant.
    PQclear(r);
  }
  PQfinish(pq);
  st.SetItemsProcessed(st.iterations() * kRows);
}

// The pool settings are global to the process, so they are saved, changed for this case only and
// put back at the end for the cases that follow.
void open_select_close(benchmark::State& st, bool pooled) {
  if (skip(st)) return;
  rs::PoolSettings saved = rs::pool_settings();
  rs::PoolSettings s = saved;
  s.enabled = pooled;
  rs::set_pool_settings(s);
  int oid = 1;
  for (auto _ : st) {
    auto c = open(odbc_string());
    auto rs = query(c, kSelectOne, {Variant(oid)});
    benchmark::DoNotOptimize(rs->Value(0));
    c->Close();
    // Walks through the oids and wraps: 1 gives 2, and 100000 gives 100000 % 100000 + 1 = 1. The
    // value bound is always that of a filled row.
    oid = oid % kRows + 1;
  }
  rs::set_pool_settings(saved);
}
void BM_OpenSelectClose_OdbcPooled(benchmark::State& st) {
  open_select_close(st, true);
}
void BM_OpenSelectClose_OdbcUnpooled(benchmark::State& st) {
  open_select_close(st, false);
}

void BM_OpenSelectClose_Libpq(benchmark::State& st) {
  if (skip(st)) return;
  int oid = 1;
  for (auto _ : st) {
    // Connects anew on each pass, the counterpart of the unpooled case.
    PGconn* pq = PQconnectdb(libpq_string().c_str());
    std::string value = std::to_string(oid);
    const char* params[] = {value.c_str()};
    // No parameter types are given, so the server takes the type of $1 from its comparison with
    // oid; the value travels as text.
    PGresult* r = PQexecParams(pq, "SELECT nome FROM tessela_bench WHERE oid = $1", 1, nullptr,
                               params, nullptr, nullptr, 0);
    benchmark::DoNotOptimize(Variant(std::string(PQgetvalue(r, 0, 0))));
    PQclear(r);
    PQfinish(pq);
    oid = oid % kRows + 1;
  }
}

// Only the statements are traced, because the connection is opened before the trace file is set.
// The process id in the file name keeps two runs at once from writing to the same file.
void one_row(benchmark::State& st, bool traced, bool native = false) {
  if (skip(st)) return;
  auto c = open(native ? native_string() : odbc_string());
  std::string file =
      std::filesystem::temp_directory_path() / ("tessela-bench-trace-" + std::to_string(getpid()));
  if (traced) rs::trace::set_file(file);
  int oid = 1;
  for (auto _ : st) {
    auto rs = query(c, kSelectOne, {Variant(oid)});
    benchmark::DoNotOptimize(rs->Value(0));
    oid = oid % kRows + 1;
  }
  // The trace is global to the process and has to be turned off before the next case. These two
  // lines also run for the untraced cases, where remove finds no file and just returns false.
  rs::trace::set_file("");
  std::filesystem::remove(file);
}
void BM_OneRow_OdbcTraceOff(benchmark::State& st) {
  one_row(st, false);
}
void BM_OneRow_OdbcTraceOn(benchmark::State& st) {
  one_row(st, true);
}
void BM_OneRow_Native(benchmark::State& st) {
  one_row(st, false, true);
}

void BM_OneRow_Libpq(benchmark::State& st) {
  if (skip(st)) return;
  PGconn* pq = PQconnectdb(libpq_string().c_str());
  // The server parses the statement once, before the timing; the loop only executes it by name.
  // PQprepare returns a result that has to be cleared like any other.
  PQclear(PQprepare(pq, "one", "SELECT nome FROM tessela_bench WHERE oid = $1", 1, nullptr));
  int oid = 1;
  for (auto _ : st) {
    std::string value = std::to_string(oid);
    const char* params[] = {value.c_str()};
    PGresult* r = PQexecPrepared(pq, "one", 1, params, nullptr, nullptr, 0);
    benchmark::DoNotOptimize(Variant(std::string(PQgetvalue(r, 0, 0))));
    PQclear(r);
    oid = oid % kRows + 1;
  }
  PQfinish(pq);
}

}  // namespace

// The system's schema in its own server schema, for the record operations.
std::string items_string() {
  // Holds the item tables apart from tessela_bench, so filling one does not touch the other.
  std::string cs = std::getenv("TESSELA_PG") ? std::getenv("TESSELA_PG") : "";
  if (cs.empty()) return "";
  if (cs.back() != ';') cs += ';';
  return cs + "ConnSettings=SET search_path TO tessela_bench_items;";
}

// Works like prepare_server: once per process, with the schema created through the caller's own
// string before a connection whose search path names it.
bool prepare_items() {
  static bool ready = [] {
    if (items_string().empty()) return false;
    open(std::getenv("TESSELA_PG"))
        ->execute_native("CREATE SCHEMA IF NOT EXISTS tessela_bench_items");
    auto c = open(items_string());
    rs::create_schema(*c);
    return true;
  }();
  return ready;
}

// Every kKeep calls each side deletes, untimed, the items it added: the table keeps its size.
const std::string kDropAdded = "DELETE FROM item WHERE CID = 45 AND NOME = 'Item do benchmark'";

// Both providers come through here and differ only in the string put in ODBC_STR. The name and the
// 45 passed to cadastrar_item are what kDropAdded selects on, so they must change together or the
// added rows would stay.
void cadastrar_item(benchmark::State& st, const std::string& cs) {
  if (!prepare_items()) {
    st.SkipWithError("TESSELA_PG is not set: no PostgreSQL server to measure");
    return;
  }
  auto base = make<CBase>();
  base->IsWeb = false;
  base->oConn->IsWeb = false;
  base->oConn->ODBC_STR = cs;
  if (!base->oConn->OpenConn()) {
    st.SkipWithError("OpenConn failed");
    return;
  }
  long done = 0;
  for (auto _ : st) {
    if (base->cadastrar_item(1, "Item do benchmark", 45) < 0)
      st.SkipWithError(base->LastError.c_str());
    bench::keep_size(st, done, [&] { base->oConn->conex->Execute(kDropAdded); });
  }
  // Clears the last batch, which may not have reached kKeep calls, outside the timed loop.
  base->oConn->conex->Execute(kDropAdded);
}
void BM_CadastrarItem_Odbc(benchmark::State& st) {
  cadastrar_item(st, items_string());
}
void BM_CadastrarItem_Native(benchmark::State& st) {
  cadastrar_item(st, native_string("tessela_bench_items"));
}

void BM_CadastrarItem_Libpq(benchmark::State& st) {
  if (!prepare_items()) {
    st.SkipWithError("TESSELA_PG is not set: no PostgreSQL server to measure");
    return;
  }
  std::string pqs = libpq_string();
  // The 25 is the length of "search_path=tessela_bench", so only that text is replaced and the
  // closing quote after it stays.
  pqs.replace(pqs.find("search_path=tessela_bench"), 25, "search_path=tessela_bench_items");
  PGconn* pq = PQconnectdb(pqs.c_str());
  const char* insert =
      "INSERT INTO item (OID, CID, NOME, RESCOPO, CRIADOPOR, CRIADOEM, ATUALIZADOPOR, "
      "ATUALIZADOEM, OBSERVACAO, CODIGO, EXCLUIDO) VALUES ($1, 45, $2, 7, 1, LOCALTIMESTAMP(0), "
      "1, LOCALTIMESTAMP(0), '', '', 0)";
  // NULL fills the place of the procedure's output argument; PostgreSQL returns the value as a
  // result of one row.
  PQclear(PQprepare(pq, "oid", "CALL atualoid(NULL)", 0, nullptr));
  PQclear(PQprepare(pq, "insert", insert, 2, nullptr));
  long done = 0;
  for (auto _ : st) {
    PGresult* r = PQexecPrepared(pq, "oid", 0, nullptr, nullptr, nullptr, 0);
    // Copies the oid into a string, because the pointer from PQgetvalue is gone after PQclear.
    // With no BEGIN, the call and the insert are two separate transactions.
    std::string oid = PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    const char* values[] = {oid.c_str(), "Item do benchmark"};
    r = PQexecPrepared(pq, "insert", 2, values, nullptr, nullptr, 0);
    // The error text belongs to the result, so it is used before PQclear.
    if (PQresultStatus(r) != PGRES_COMMAND_OK) st.SkipWithError(PQresultErrorMessage(r));
    PQclear(r);
    bench::keep_size(st, done, [&] { PQclear(PQexec(pq, kDropAdded.c_str())); });
  }
  PQclear(PQexec(pq, kDropAdded.c_str()));
  PQfinish(pq);
}

// Cases run in the order of registration, which keeps each one beside the others that do the same
// work. The unit is milliseconds for the 100,000-row scans and microseconds for the single-row
// cases.
BENCHMARK(BM_Select100k_Odbc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Select100k_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Select100k_BareOdbc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Select100k_Libpq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSelectClose_OdbcPooled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSelectClose_OdbcUnpooled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSelectClose_Libpq)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneRow_OdbcTraceOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneRow_OdbcTraceOn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneRow_Native)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneRow_Libpq)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CadastrarItem_Odbc)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CadastrarItem_Native)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CadastrarItem_Libpq)->Unit(benchmark::kMicrosecond);

// The cases are registered before main starts but open their connections only when run, so the
// environment set here is in place before the first ODBC connection.
int main(int argc, char** argv) {
  // The project's driver registrations, unless the caller chose others.
  setenv("ODBCSYSINI", TESSELA_SOURCE_DIR "/odbc", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
