// Cost of the SQLite dialect rewrite (parse and generate), which runs once for every new text
// of a connection: a statement with none of the forms against copying its text and against
// SQLite preparing it, one with several forms, and growth with the text length.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "recordset/dialects/translate.h"

namespace {

std::string rewrite(const std::string& text) {
  return tessela::rs::dialect::translate_uncached(text, tessela::rs::dialect::Target::kSqlite);
}

const std::string kPlain =
    "select id, Nome, Link, rListadeObjetos from VX_Menu where rEscopo = 1234 order by Ordem, id";
const std::string kForms =
    "SELECT ISNULL(MAX(CONVERT(INTEGER, SUBSTRING(descricao, 7, LEN(descricao)))) + 1, 1) nNumOrd "
    "FROM chaveunica WHERE descricao LIKE ? AND nome + ' ' + codigo <> ''";

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " union all " : "") + s;
  return out;
}

void BM_CopyPlain(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(std::string(kPlain));
}
void BM_RewritePlain(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(rewrite(kPlain));
}
void BM_RewriteForms(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(rewrite(kForms));
}
// Per-byte cost should stay flat as the text grows (linear work).
void BM_RewriteFormsLong(benchmark::State& st) {
  const std::string text = repeated(kForms, static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(rewrite(text));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

// The parsed layer: parse and generate a statement of about 100 B, 1 KB and 30 KB (range 0),
// every time (uncached) or through the per-thread cache of generated text (cached).
std::string sized_statement(std::size_t bytes) {
  const std::string head =
      "SELECT TOP 10 i.oid, i.nome + ' ' + ISNULL(i.codigo, '') AS rotulo FROM dbo.item i WITH "
      "(NOLOCK) WHERE i.oid IN (1";
  std::string s = head;
  for (int n = 2; s.size() + 40 < bytes; ++n) s += ", " + std::to_string(n);
  return s + ") ORDER BY i.nome";
}

void BM_ParseGenerateUncached(benchmark::State& st) {
  const std::string text = sized_statement(static_cast<std::size_t>(st.range(0)));
  for (auto _ : st)
    benchmark::DoNotOptimize(
        tessela::rs::dialect::translate_uncached(text, tessela::rs::dialect::Target::kSqlite));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}
void BM_ParseGenerateCached(benchmark::State& st) {
  const std::string text = sized_statement(static_cast<std::size_t>(st.range(0)));
  for (auto _ : st)
    benchmark::DoNotOptimize(
        tessela::rs::dialect::translate(text, tessela::rs::dialect::Target::kSqlite));
}

// What every statement costs anyway: SQLite compiling it.
void BM_PreparePlain(benchmark::State& st) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db,
               "CREATE TABLE VX_Menu (id INTEGER PRIMARY KEY, Nome TEXT, Link TEXT, rEscopo INT, "
               "rListadeObjetos INT, Ordem INT)",
               nullptr, nullptr, nullptr);
  for (auto _ : st) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kPlain.c_str(), static_cast<int>(kPlain.size()), &stmt, nullptr);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

BENCHMARK(BM_CopyPlain);
BENCHMARK(BM_PreparePlain);
BENCHMARK(BM_RewritePlain);
BENCHMARK(BM_RewriteForms);
BENCHMARK(BM_RewriteFormsLong)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_ParseGenerateUncached)->Arg(100)->Arg(1000)->Arg(30000);
BENCHMARK(BM_ParseGenerateCached)->Arg(100)->Arg(1000)->Arg(30000);

}  // namespace

BENCHMARK_MAIN();
