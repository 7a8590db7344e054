// Cost of the Oracle rewrite per statement, against the floor of any rewrite: one copy of the
// statement's bytes with ASCII letters upper-cased. Corpus: statements as the applications write
// them (outer joins both ways, date functions, conversions, ISNULL, concatenations, LEFT, accented
// text), from 100 B to 30 KB.
#include "conn/translate.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/failure.h"

namespace {

std::string numbered(const std::string& pattern, int n) {
  std::string out;
  for (char c : pattern) {
    if (c == '#')
      out += std::to_string(n);
    else
      out += c;
  }
  return out;
}

// A SELECT over the product's tables that grows, column by column and condition by condition,
// to about `size` bytes. Each form names its own numbered column, so each function form has an
// argument of its own (one firing each under the rules as written).
std::string make_statement(std::size_t size, int variant) {
  static const std::vector<std::string> kColumns = {
      "p.nome+' '+p.sobrenome#",
      "convert(char(10),p.nascimento#,103)",
      "isnull(c.valor#, 0)",
      "datepart(mm,s.inicio#)",
      "convert(money,c.saldo#)",
      "left(i.nome#, 30)",
      "substring(i.codigo#,1,4)",
      "convert(integer,a.dado#)",
      "i.descrição#",
      "e.cidade# + ' - ' + e.uf#",
      "datepart(yy,s.fim#)",
      "convert(float,c.taxa#)",
      "isnull(convert(money,c.saldo#), 0)",
      "convert(char(10),convert(datetime,s.fim#,103),103)",
  };
  static const std::vector<std::string> kConditions = {
      "i.oid *= p.ritem#",
      "e.rpessoa# =* p.oid",
      "i.criadoem < getdate()",
      "convert(datetime,convert(char(10),s.inicio#),103) >= convert(datetime,'01/02/2024',103)",
      "isnull(i.excluido#, 0) = 0",
      "c.tipo# in (1013, 1014, 1015)",
      "e.cidade# = 'São Paulo'",
      "a.rcategoria# *= c.oid",
  };
  // Even the shortest statement holds a function form and a join.
  std::string columns = numbered(kColumns[variant % kColumns.size()], variant);
  std::string conditions = numbered(kConditions[variant % kConditions.size()], variant);
  const std::string from =
      size < 512 ? " from item i, pessoa p where "
                 : " from item i, pessoa p, endereco e, conta c, sessaodeuso s, aditivo a where ";
  const std::string order = " order by p.nome";
  int n = variant * 7;
  while (columns.size() + conditions.size() + from.size() + order.size() + 7 < size) {
    if (n % 4 == 3)
      conditions += " and " + numbered(kConditions[(n / 4) % kConditions.size()], n);
    else
      columns += ", " + numbered(kColumns[n % kColumns.size()], n);
    ++n;
  }
  return "select " + columns + from + conditions + order;
}

// Forms of one rule nested in one another, as in no statement of the applications: outside the
// one-pass path, so firing by firing.
std::string make_nested(std::size_t size) {
  std::string s = "select i.nome";
  for (int n = 0; s.size() < size; ++n)
    s += numbered(", convert(integer,convert(integer,a.dado#))", n);
  return s + " from aditivo a, item i";
}

const std::vector<std::size_t> kSizes = {100, 1024, 4096, 30 * 1024};

std::map<std::size_t, std::vector<std::string>>& corpus() {
  static std::map<std::size_t, std::vector<std::string>> c = [] {
    std::map<std::size_t, std::vector<std::string>> m;
    for (std::size_t size : kSizes) {
      for (int v = 0; v < 8; ++v) m[size].push_back(make_statement(size, v));
    }
    m[0].push_back(make_nested(30 * 1024));  // size 0: the nested statement
    for (auto& [size, list] : m) {
      for (const std::string& s : list) {
        std::string t = s;
        try {
          tessela::translate_to_oracle(t);
        } catch (const tessela::Failure& f) {
          std::fprintf(stderr, "corpus statement fails: %s\n", f.text().c_str());
          std::abort();
        }
      }
    }
    return m;
  }();
  return c;
}

void BM_Translate(benchmark::State& state) {
  const auto& list = corpus().at(static_cast<std::size_t>(state.range(0)));
  std::size_t k = 0, bytes = 0;
  for (auto _ : state) {
    std::string s = list[k];
    tessela::translate_to_oracle(s);
    benchmark::DoNotOptimize(s.data());
    bytes += list[k].size();
    k = (k + 1) % list.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The floor's byte loop, by table and out of line: the form with a branch per letter ran at
// 0.4 to 1 ns a byte depending on where the build placed its code, this one at 0.35 wherever it
// lands. It stays a loop of bytes, one byte a step, as the rewrite's own passes are.
constexpr auto kAsciiUpper = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return t;
}();

__attribute__((noinline, optimize("no-tree-vectorize"))) void upper_ascii(std::string& s) {
  for (char& c : s) c = static_cast<char>(kAsciiUpper[static_cast<unsigned char>(c)]);
}

void BM_CopyAndUpper(benchmark::State& state) {
  const auto& list = corpus().at(static_cast<std::size_t>(state.range(0)));
  std::size_t k = 0, bytes = 0;
  for (auto _ : state) {
    std::string s = list[k];
    upper_ascii(s);
    benchmark::DoNotOptimize(s.data());
    bytes += list[k].size();
    k = (k + 1) % list.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::size_t size : kSizes) b->Arg(static_cast<std::int64_t>(size));
  b->Arg(0);
}

BENCHMARK(BM_Translate)->Apply(sizes);
BENCHMARK(BM_CopyAndUpper)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
