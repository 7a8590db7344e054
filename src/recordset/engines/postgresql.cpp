// PostgreSQL (natively on libpq, or through psqlODBC): every fact of it the layer relies on.
#include "recordset/dialects/postgresql.h"

#include "core/date.h"
#include "recordset/dialects/translate.h"
#include "recordset/engines/dbms.h"

namespace tessela::rs::engines {

namespace {
class Postgresql final : public Dbms {
 public:
  std::string name() const override { return "postgresql"; }
  std::string rewrite(std::string_view sql) const override {
    return dialect::translate(sql, dialect::Target::kPostgresql);
  }
  std::string null_safe_equals(std::string_view column, bool) const override {
    return std::string(column) + " IS NOT DISTINCT FROM ?";
  }
  int markers_per_guard() const override { return 1; }
  bool returning() const override { return true; }

  // Temporary tables, settings, prepared statements, cursors, locks, the session's role.
  std::string_view session_reset() const override { return "DISCARD ALL"; }
  // Only a fixed clock is sent: the reset leaves the setting empty, and GETDATE() the server's.
  std::string clock_setup() const override {
    std::optional<Date> at = clock::fixed();
    if (!at) return {};
    return "SET " + std::string(dialect::kClockSetting) + " = '" + at->iso() + "'";
  }

  // psqlODBC turns `{call}` into a SELECT, which a procedure refuses.
  std::string call_text(std::string_view name, std::size_t arguments,
                        bool return_value) const override {
    std::string text = Dbms::call_text(name, arguments, return_value);
    if (return_value) return text;
    return "CALL " + text.substr(6, text.size() - 7);  // "{call " ... "}"
  }
};
}  // namespace

std::unique_ptr<Dbms> postgresql() {
  return std::make_unique<Postgresql>();
}

}  // namespace tessela::rs::engines
