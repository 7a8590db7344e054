// tessela sql --db DATABASE [--create] [--native] [--trace FILE] "STATEMENTS": runs the
// statements in order and prints the rows of each, or the rows it changed.
#include <algorithm>
#include <iostream>
#include <string_view>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/dialect_tokens.h"
#include "recordset/failures.h"
#include "recordset/providers/provider.h"
#include "recordset/recordset.h"
#include "tools/command.h"

namespace tessela::tool {
namespace {

constexpr const char* kHelp =
    "uso: tessela sql --db BANCO [--create] [--native] [--trace ARQUIVO] \"COMANDOS\"\n\n"
    "Executa os COMANDOS SQL, escritos no dialeto do SQL Server como os da própria\n"
    "biblioteca e separados por \";\", um após o outro no BANCO (uma string de conexão, ou o\n"
    "caminho de um arquivo SQLite). Mostra as linhas de cada um numa tabela alinhada (NULL\n"
    "para um valor nulo), ou quantas linhas ele alterou. Para no primeiro que falha, com a\n"
    "mensagem do erro (saída 1); os anteriores ficam feitos. Um arquivo SQLite que não\n"
    "existe só é criado com --create. Com --native os COMANDOS estão no dialeto do próprio\n"
    "banco (um gatilho, um PRAGMA) e rodam como escritos.\n\n";  // then kTraceUsage

// The statements of a text, split at each ";" that stands outside literals, quoted names and
// comments (the dialect's tokens), and outside BEGIN ... END and CASE ... END, since a
// trigger's body holds statements of its own. Each statement runs from its first token to its
// last; a text of blanks, comments and ";" holds none.
std::vector<std::string_view> split_statements(std::string_view text) {
  std::vector<std::string_view> out;
  const char* start = nullptr;
  const char* end = nullptr;
  int depth = 0;
  bool after_begin = false;
  rs::dialect::Lexer lexer(text);
  rs::dialect::Token t;
  while (lexer.next(t)) {
    if (!t.significant()) continue;
    if (after_begin) {
      // BEGIN TRANSACTION and its kin start no block.
      after_begin = false;
      bool transaction = t.is(';');
      for (const char* w : {"TRAN", "TRANSACTION", "DEFERRED", "IMMEDIATE", "EXCLUSIVE"})
        transaction = transaction || t.is_word(w);
      if (!transaction) ++depth;
    }
    if (t.is(';') && depth == 0) {
      if (start) out.emplace_back(start, static_cast<std::size_t>(end - start));
      start = nullptr;
      continue;
    }
    if (t.is_word("BEGIN"))
      after_begin = true;
    else if (t.is_word("CASE"))
      ++depth;
    else if (t.is_word("END") && depth > 0)
      --depth;
    if (!start) start = t.text.data();
    end = t.text.data() + t.text.size();
  }
  if (start) out.emplace_back(start, static_cast<std::size_t>(end - start));
  return out;
}

void print_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) line += "  ";
    line += cells[i];
    if (i + 1 < cells.size()) line.append(widths[i] - text::length(cells[i]), ' ');
  }
  std::cout << line << "\n";
}

// The rows as an aligned table, or the count of rows changed for a statement without columns.
void print_result(const rs::ResultSet& data) {
  std::size_t n = 0;
  while (n < data.columns.size() && !data.columns[n].hidden) ++n;
  if (n == 0) {
    std::cout << "Comando executado (" << data.changed
              << (data.changed == 1 ? " linha alterada).\n" : " linhas alteradas).\n");
    return;
  }
  std::vector<std::vector<std::string>> rows(1);
  for (std::size_t i = 0; i < n; ++i) rows[0].push_back(data.columns[i].name);
  const std::size_t stride = data.columns.size();
  for (std::size_t r = 0; r < data.rows(); ++r) {
    auto& row = rows.emplace_back();
    for (std::size_t i = 0; i < n; ++i) {
      const rs::Cell& c = data.cells[r * stride + i];
      Variant v = rs::to_variant(c, data.text(c), data.columns[i].type);
      row.push_back(v.is_null() ? "NULL" : v.to_string());
    }
  }
  std::vector<std::size_t> widths(n, 0);
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], text::length(row[i]));
  print_row(rows[0], widths);
  std::vector<std::string> rule;
  for (auto w : widths) rule.emplace_back(w, '-');
  print_row(rule, widths);
  for (std::size_t r = 1; r < rows.size(); ++r) print_row(rows[r], widths);
  std::cout << "(" << rows.size() - 1 << (rows.size() == 2 ? " linha)\n" : " linhas)\n");
}

int run(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  if (take_help(args)) {
    std::cout << kHelp << kTraceUsage;
    return 0;
  }
  std::string db = take_option(args, "--db");
  std::string trace = take_option(args, "--trace");
  bool create = take_flag(args, "--create");
  rs::QueryOptions options;
  options.native = take_flag(args, "--native");
  if (db.empty()) throw UsageError{"falta --db BANCO"};
  if (args.empty()) throw UsageError{"falta o COMANDO"};
  std::string text = args[0];
  args.erase(args.begin());
  no_more(args);
  std::string cs = connection_string(db);
  if (!create && missing_database("sql", cs)) return 1;
  start_trace(trace);
  std::vector<std::string_view> statements = split_statements(text);
  std::size_t at = 0;
  try {
    if (statements.empty()) rs::check_statement_text(text);  // says why
    auto conn = make<rs::Connection>();
    conn->Open(cs);
    rs::ResultSet data;
    for (; at < statements.size(); ++at) {
      if (at) std::cout << "\n";
      rs::check_statement_text(statements[at]);
      conn->provider().query(statements[at], {}, options, data);
      print_result(data);
    }
  } catch (const Failure& f) {
    std::cout << std::flush;
    std::cerr << "tessela sql: erro " << f.text();
    if (statements.size() > 1 && at < statements.size())
      std::cerr << " (no comando " << at + 1 << " de " << statements.size() << ")";
    std::cerr << "\n";
    return 1;
  }
  return 0;
}

const Command kCommand("sql", "executa comandos SQL e mostra suas linhas", run);

}  // namespace
}  // namespace tessela::tool
