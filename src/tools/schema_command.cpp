// tessela schema --db CONNECTION: creates the schema on a database.
#include <iostream>

#include "core/failure.h"
#include "recordset/recordset.h"
#include "recordset/schema.h"
#include "tools/command.h"

namespace tessela::tool {
namespace {

int run(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  if (take_flag(args, "--help") || take_flag(args, "-h")) {
    std::cout << "usage: tessela schema --db CONNECTION\n\n"
                 "Creates the tables, views, procedures and fixed rows on the database that\n"
                 "CONNECTION reaches (for example \"Provider=SQLite;Data Source=x.db\"; the file\n"
                 "is created when missing). Running it again changes nothing.\n";
    return 0;
  }
  std::string db = take_option(args, "--db");
  if (db.empty() || !args.empty()) {
    std::cerr << "tessela schema: usage: tessela schema --db CONNECTION (see --help)\n";
    return 2;
  }
  auto conn = make<rs::Connection>();
  try {
    conn->Open(db);
    rs::create_schema(*conn);
  } catch (const Failure& f) {
    std::cerr << "tessela schema: erro " << f.text() << "\n";
    return 1;
  }
  std::cout << "Esquema criado em " << conn->masked_connection_string() << "\n";
  return 0;
}

const Command kCommand("schema", "create the schema on a database (idempotent)", run);

}  // namespace
}  // namespace tessela::tool
