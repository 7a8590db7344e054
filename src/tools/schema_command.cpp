// tessela schema --db DATABASE: creates the schema on a database.
#include <iostream>

#include "core/failure.h"
#include "recordset/recordset.h"
#include "recordset/schema.h"
#include "tools/command.h"

namespace tessela::tool {
namespace {

// Opens the database named by --db and has rs::create_schema build the schema there, returning 0
// on success and 1 when a Failure is raised on the way. Usage errors are thrown before the try
// block, so they leave run instead of becoming a return code.
int run(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  if (take_help(args)) {
    std::cout << "uso: tessela schema --db BANCO\n\n"
                 "Cria as tabelas, visões, procedimentos e linhas fixas no BANCO (uma string de\n"
                 "conexão, ou o caminho de um arquivo SQLite, criado quando não existe).\n"
                 "Executá-lo de novo não muda nada.\n";
    return 0;
  }
  std::string db = take_option(args, "--db");
  if (db.empty()) throw UsageError{"falta --db BANCO"};
  no_more(args);
  auto conn = make<rs::Connection>();
  try {
    conn->Open(connection_string(db));
    rs::create_schema(*conn);
  } catch (const Failure& f) {
    std::cerr << "tessela schema: erro " << f.text() << "\n";
    return 1;
  }
  // The masked form is printed because a connection string may carry a password.
  std::cout << "Esquema criado em " << conn->masked_connection_string() << "\n";
  return 0;
}

const Command kCommand("schema", "cria o esquema num banco (pode ser repetido)", run);

}  // namespace
}  // namespace tessela::tool
