// A typed program: a CConn on a SQLite file that has the schema (`tessela schema --db FILE`),
// a statement with a bound value, and a CBase recording an item and reading its name back.
#include <tessela/tessela.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: typed SQLITE_FILE\n";
    return 2;
  }
  auto conn = tessela::make<tessela::CConn>();
  conn->IsWeb = false;  // a desktop program: failures go to LastError, not into a page
  conn->ODBC_STR = std::string("Provider=SQLite;Data Source=") + argv[1];
  if (!conn->OpenConn()) {
    std::cerr << conn->LastError << "\n";
    return 1;
  }
  auto rs = conn->RunSQL("select ? + 1 as n", {41});
  if (!rs) {
    std::cerr << conn->LastError << "\n";
    return 1;
  }
  std::cout << "n = " << rs->Value(0).to_string() << "\n";

  auto base = tessela::make<tessela::CBase>();
  base->IsWeb = false;
  base->oConn = conn;
  std::int32_t oid = base->cadastrar_item(1, "Parafuso", 10);
  if (oid < 0) {
    std::cerr << base->LastError << "\n";
    return 1;
  }
  std::cout << "item " << oid << " = " << base->fObterNomeItem(oid) << "\n";
  std::cout << "Tessela " << TESSELA_VERSION_MAJOR << "." << TESSELA_VERSION_MINOR << "."
            << TESSELA_VERSION_PATCH << "\n";
  return 0;
}
