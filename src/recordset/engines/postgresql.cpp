// PostgreSQL (natively on libpq, or through psqlODBC): every fact of it the layer relies on.
#include "recordset/dialects/postgresql.h"

#include "core/date.h"
#include "recordset/dialects/translate.h"
#include "recordset/engines/dbms.h"

namespace tessela::rs::engines {

namespace {
// A date-time text read at run time (a text column converted) reads day first, as SQL Server
// reads it in the session's Portuguese; yyyy-mm-dd stays ISO.
constexpr std::string_view kSetup[] = {"SET DateStyle = 'ISO, DMY'"};

class Postgresql final : public Dbms {
 public:
  std::string name() const override { return "postgresql"; }
  std::string rewrite(std::string_view sql, dialect::Catalog* catalog,
                      std::vector<dialect::Lifted>* lifted) const override {
    return lifted ? dialect::translate(sql, dialect::Target::kPostgresql, *lifted, catalog)
                  : dialect::translate(sql, dialect::Target::kPostgresql, catalog);
  }
  std::string null_safe_equals(std::string_view column, bool) const override {
    return std::string(column) + " IS NOT DISTINCT FROM ?";
  }
  int markers_per_guard() const override { return 1; }
  bool returning() const override { return true; }
  // A table visible on the search path (temporary ones first), as bare names fold to lower case.
  std::string_view column_types_query() const override {
    return "SELECT a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_attribute a JOIN "
           "pg_class c ON c.oid = a.attrelid WHERE c.relname = lower(?) AND "
           "pg_table_is_visible(c.oid) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";
  }

  std::span<const std::string_view> session_setup() const override { return kSetup; }
  // The types column_types_query names (format_type): timestamp(0) without time zone,
  // character varying(60), numeric(19,4), double precision, integer, smallint, boolean ...
  VarType declared_type(std::string_view declared) const override {
    auto has = [&](std::string_view w) { return declared.find(w) != std::string_view::npos; };
    if (has("timestamp") || has("date") || has("time")) return VarType::Date;
    if (has("char") || declared == "text") return VarType::String;
    if (has("smallint")) return VarType::Integer;
    if (has("integer") || has("bigint")) return VarType::Long;
    if (has("boolean")) return VarType::Boolean;
    if (has("numeric") || has("double") || has("real")) return VarType::Double;
    return VarType::Any;
  }
  // The rewritten DDL writes datetime and smalldatetime as timestamp(3), the system's own
  // columns (datetime2(0) on SQL Server) are timestamp(0).
  bool declared_datetime(std::string_view declared) const override {
    return declared == "timestamp(3) without time zone";
  }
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
