// SQL Server (through its ODBC driver): the statements are already in its dialect.
#include "recordset/engines/dbms.h"

namespace tessela::rs::engines {

namespace {
class SqlServer final : public Dbms {
 public:
  std::string name() const override { return "sqlserver"; }
  std::string_view identity_query() const override { return "SELECT @@IDENTITY"; }
  TransactionTexts transaction_texts() const override {
    return {.begin = "BEGIN TRANSACTION",
            .commit = "COMMIT TRANSACTION",
            .rollback = "ROLLBACK TRANSACTION",
            .savepoint = "SAVE TRANSACTION ",
            .release = "",
            .rollback_to = "ROLLBACK TRANSACTION "};
  }
};
}  // namespace

std::unique_ptr<Dbms> sqlserver() {
  return std::make_unique<SqlServer>();
}

}  // namespace tessela::rs::engines
