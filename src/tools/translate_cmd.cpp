// `tessela translate`: the Oracle text of a SQL Server statement.
#include <iostream>
#include <string>
#include <vector>

#include "conn/translate.h"
#include "core/failure.h"
#include "tools/command.h"

namespace {

constexpr const char* kUsage =
    "usage: tessela translate [--server NAME] STATEMENT\n"
    "\n"
    "Prints STATEMENT rewritten from the SQL Server dialect into the Oracle one, as a\n"
    "connection with Database 2 would run it (exit 0). A server NAME of exactly SQLSERVER\n"
    "leaves the text alone; the default is Oracle. On a failure, prints the text as far as\n"
    "it was rewritten, and \"number - description\" on standard error (exit 1).\n";

int translate_command(const std::vector<std::string>& arguments) {
  std::vector<std::string> args = arguments;
  if (tessela::tool::take_flag(args, "--help")) {
    std::cout << kUsage;
    return 0;
  }
  std::string server = tessela::tool::take_option(args, "--server", "Oracle");
  if (args.size() != 1) {
    std::cerr << kUsage;
    return 2;
  }
  std::string statement = args[0];
  try {
    tessela::translate_sql(statement, server);
  } catch (const tessela::Failure& f) {
    std::cout << statement << "\n";
    std::cerr << f.text() << "\n";
    return 1;
  }
  std::cout << statement << "\n";
  return 0;
}

const tessela::tool::Command kCmd("translate", "the Oracle text of a SQL Server statement",
                                  translate_command);

}  // namespace
