// Oracle (through its ODBC driver): RunSQL has translated every statement already.
#include "recordset/engines/dbms.h"

namespace tessela::rs::engines {

namespace {
class Oracle final : public Dbms {
 public:
  std::string name() const override { return "oracle"; }
  // Oracle refuses "=" on a LOB.
  std::string null_safe_equals(std::string_view column, bool long_data) const override {
    if (!long_data) return Dbms::null_safe_equals(column, false);
    std::string c(column);
    return "(DBMS_LOB.COMPARE(" + c + ", ?) = 0 OR (" + c + " IS NULL AND ? IS NULL))";
  }
  std::string_view ping() const override { return "SELECT 1 FROM DUAL"; }
  // A transaction begins with the first statement after the last one ended.
  TransactionTexts transaction_texts() const override { return {.begin = ""}; }
};
}  // namespace

std::unique_ptr<Dbms> oracle() {
  return std::make_unique<Oracle>();
}

}  // namespace tessela::rs::engines
