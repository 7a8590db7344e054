#include "support/fault_fixture.h"

#include "conn/cconn.h"
#include "recordset/schema.h"
#include "support/temp_db.h"

namespace tessela::testing {

namespace {
const char* const kRows[] = {
    "INSERT INTO item (OID, CID, NOME, RESCOPO, CRIADOPOR, ATUALIZADOPOR, EXCLUIDO) "
    "VALUES (100, 1, 'Empresa', 7, 1, 1, 0)",
};
}  // namespace

void make_fault_fixture(const std::string& path) {
  auto conn = make<rs::Connection>();
  conn->Open(test::sqlite_connection_string(path));
  rs::create_schema(*conn);
  for (const char* row : kRows) conn->execute_native(row);
  conn->Close();
}

}  // namespace tessela::testing
