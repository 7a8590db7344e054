#include "recordset/providers/odbc/engine.h"

#include "core/text.h"
#include "recordset/providers/odbc/dialect_postgresql.h"
#include "recordset/providers/sqlite/dialect.h"

namespace tessela::rs::odbc {

Engine Engine::from_dbms_name(std::string_view dbms) {
  Engine e;
  std::string lower = text::lower(dbms);
  auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
  if (has("postgres")) {
    e.kind_ = Kind::PostgreSql;
    e.name_ = "postgresql";
  } else if (has("sqlite")) {
    e.kind_ = Kind::Sqlite;
    e.name_ = "sqlite";
  } else if (has("sql server")) {
    e.kind_ = Kind::SqlServer;
    e.name_ = "sqlserver";
  } else if (has("oracle")) {
    e.kind_ = Kind::Oracle;
    e.name_ = "oracle";
  } else {
    e.name_ = lower;
  }
  return e;
}

std::string Engine::rewrite(std::string_view sql) const {
  switch (kind_) {
    case Kind::PostgreSql: return rewrite_for_postgresql(sql);
    case Kind::Sqlite: return sqlite::rewrite_for_sqlite(sql);
    default: return std::string(sql);
  }
}

std::string Engine::null_safe_equals(std::string_view column, bool long_data) const {
  std::string c(column);
  switch (kind_) {
    case Kind::PostgreSql: return c + " IS NOT DISTINCT FROM ?";
    case Kind::Sqlite: return c + " IS ?";
    case Kind::Oracle:
      if (long_data)
        return "(DBMS_LOB.COMPARE(" + c + ", ?) = 0 OR (" + c + " IS NULL AND ? IS NULL))";
      [[fallthrough]];
    default: return "(" + c + " = ? OR (" + c + " IS NULL AND ? IS NULL))";
  }
}

std::string_view Engine::identity_query() const {
  switch (kind_) {
    case Kind::Sqlite: return "SELECT last_insert_rowid()";
    case Kind::SqlServer: return "SELECT @@IDENTITY";
    default: return {};
  }
}

}  // namespace tessela::rs::odbc
