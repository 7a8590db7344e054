// tessela sql --db DATABASE [--create] "STATEMENT": runs one statement and prints its rows.
#include <algorithm>
#include <iostream>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/recordset.h"
#include "tools/command.h"

namespace tessela::tool {
namespace {

void print_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) line += "  ";
    line += cells[i];
    if (i + 1 < cells.size()) line.append(widths[i] - text::length(cells[i]), ' ');
  }
  std::cout << line << "\n";
}

int run(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  if (take_help(args)) {
    std::cout << "uso: tessela sql --db BANCO [--create] \"COMANDO\"\n\n"
                 "Executa um comando SQL, escrito no dialeto do SQL Server como os da própria\n"
                 "biblioteca, no BANCO (uma string de conexão, ou o caminho de um arquivo\n"
                 "SQLite), e mostra suas linhas numa tabela alinhada (NULL para um valor nulo).\n"
                 "Um arquivo SQLite que não existe só é criado com --create.\n";
    return 0;
  }
  std::string db = take_option(args, "--db");
  bool create = take_flag(args, "--create");
  if (db.empty()) throw UsageError{"falta --db BANCO"};
  if (args.empty()) throw UsageError{"falta o COMANDO"};
  std::string statement = args[0];
  args.erase(args.begin());
  no_more(args);
  std::string cs = connection_string(db);
  if (!create && missing_database("sql", cs)) return 1;
  try {
    auto conn = make<rs::Connection>();
    conn->Open(cs);
    auto cmd = make<rs::Command>();
    cmd->ActiveConnection = conn;
    cmd->SetCommandText(statement);
    auto rs = make<rs::Recordset>();
    rs->Open(cmd);
    int n = rs->FieldCount();
    if (n == 0) {
      std::cout << "Comando executado.\n";
      return 0;
    }
    std::vector<std::vector<std::string>> rows(1);
    for (int i = 0; i < n; ++i) rows[0].push_back(rs->Fields(i)->Name());
    for (; !rs->IsEOF(); rs->MoveNext()) {
      auto& row = rows.emplace_back();
      for (int i = 0; i < n; ++i) {
        const Variant& v = rs->Value(i);
        row.push_back(v.is_null() ? "NULL" : v.to_string());
      }
    }
    std::vector<std::size_t> widths(static_cast<std::size_t>(n), 0);
    for (const auto& row : rows)
      for (std::size_t i = 0; i < row.size(); ++i)
        widths[i] = std::max(widths[i], text::length(row[i]));
    print_row(rows[0], widths);
    std::vector<std::string> rule;
    for (auto w : widths) rule.emplace_back(w, '-');
    print_row(rule, widths);
    for (std::size_t r = 1; r < rows.size(); ++r) print_row(rows[r], widths);
    std::cout << "(" << rows.size() - 1 << (rows.size() == 2 ? " linha)\n" : " linhas)\n");
  } catch (const Failure& f) {
    std::cerr << "tessela sql: erro " << f.text() << "\n";
    return 1;
  }
  return 0;
}

const Command kCommand("sql", "executa um comando SQL e mostra suas linhas", run);

}  // namespace
}  // namespace tessela::tool
