// `tessela translate`: the Oracle text of a SQL Server statement.
#include <iostream>
#include <string>
#include <vector>

#include "conn/translate.h"
#include "core/failure.h"
#include "tools/command.h"

namespace {

constexpr const char* kUsage =
    "uso: tessela translate [--server NOME] COMANDO\n"
    "\n"
    "Mostra o COMANDO reescrito do dialeto do SQL Server para o do Oracle, como uma\n"
    "conexão com Database 2 o executaria (saída 0). Um servidor NOME exatamente SQLSERVER\n"
    "deixa o texto como está; o padrão é Oracle. Numa falha, mostra o texto até onde foi\n"
    "reescrito, e \"número - descrição\" na saída de erro (saída 1).\n";

// Returns 0 for help or a complete rewrite and 1 when the translation fails. Usage errors are
// thrown outside the try, so they go to the caller instead of being reported here.
int translate_command(const std::vector<std::string>& arguments) {
  std::vector<std::string> args = arguments;
  if (tessela::tool::take_help(args)) {
    std::cout << kUsage;
    return 0;
  }
  std::string server = tessela::tool::take_option(args, "--server", "Oracle");
  if (args.empty()) throw tessela::tool::UsageError{"falta o COMANDO"};
  // The options have been taken out by now, so the statement stands at the front whichever side of
  // it they were typed on. Once it is removed, no_more sees just the leftovers.
  std::string statement = args[0];
  args.erase(args.begin());
  tessela::tool::no_more(args);
  try {
    tessela::translate_sql(statement, server);
  } catch (const tessela::Failure& f) {
    // translate_sql changes statement in place, so after a failure this prints the part already
    // rewritten.
    std::cout << statement << "\n";
    std::cerr << f.text() << "\n";
    return 1;
  }
  std::cout << statement << "\n";
  return 0;
}

const tessela::tool::Command kCmd("translate", "o texto Oracle de um comando do SQL Server",
                                  translate_command);

}  // namespace
