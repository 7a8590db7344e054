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
    case Kind::PostgreSql:
      return rewrite_for_postgresql(sql);
    case Kind::Sqlite:
      return sqlite::rewrite_for_sqlite(sql);
    default:
      return std::string(sql);
  }
}

std::string Engine::null_safe_equals(std::string_view column, bool long_data) const {
  std::string c(column);
  switch (kind_) {
    case Kind::PostgreSql:
      return c + " IS NOT DISTINCT FROM ?";
    case Kind::Sqlite:
      return c + " IS ?";
    case Kind::Oracle:
      if (long_data)
        return "(DBMS_LOB.COMPARE(" + c + ", ?) = 0 OR (" + c + " IS NULL AND ? IS NULL))";
      [[fallthrough]];
    default:
      return "(" + c + " = ? OR (" + c + " IS NULL AND ? IS NULL))";
  }
}

std::string_view Engine::identity_query() const {
  switch (kind_) {
    case Kind::Sqlite:
      return "SELECT last_insert_rowid()";
    case Kind::SqlServer:
      return "SELECT @@IDENTITY";
    default:
      return {};
  }
}

std::string_view Engine::session_reset() const {
  switch (kind_) {
    // Temporary tables, settings, prepared statements, cursors, locks, the session's role.
    case Kind::PostgreSql:
      return "DISCARD ALL";
    // The one setting the probe cannot read back.
    case Kind::Sqlite:
      return "PRAGMA case_sensitive_like = OFF";
    default:
      return {};
  }
}

std::string_view Engine::driver_setup() const {
  // What psqlODBC sends right after it connects, and reads its answers by.
  return kind_ == Kind::PostgreSql ? "SET DateStyle = 'ISO';SET extra_float_digits = 2"
                                   : std::string_view();
}

std::string_view Engine::session_probe() const {
  switch (kind_) {
    // psqlODBC keeps the current schema once it has asked for it, and describes a table by
    // its name: a changed search path, or a temporary table hiding one of the path's tables,
    // would outlive the reset in the driver.
    case Kind::PostgreSql:
      return "SELECT current_setting('search_path'), EXISTS (SELECT 1 FROM pg_class t "
             "JOIN pg_class r ON r.relname = t.relname AND r.relnamespace <> t.relnamespace "
             "WHERE t.relnamespace = pg_my_temp_schema() AND r.relnamespace IN "
             "(SELECT oid FROM pg_namespace WHERE nspname = ANY (current_schemas(true))))";
    // Temporary objects, attached databases, and every connection setting SQLite reads back.
    case Kind::Sqlite:
      return "SELECT (SELECT count(*) FROM sqlite_temp_master), (SELECT count(*) FROM "
             "pragma_database_list), * FROM pragma_foreign_keys, pragma_recursive_triggers, "
             "pragma_defer_foreign_keys, pragma_query_only, pragma_temp_store, pragma_synchronous, "
             "pragma_cache_size, pragma_automatic_index, pragma_reverse_unordered_selects, "
             "pragma_ignore_check_constraints, pragma_trusted_schema, pragma_legacy_alter_table, "
             "pragma_cell_size_check, pragma_secure_delete, pragma_journal_mode, "
             "pragma_locking_mode, pragma_writable_schema, pragma_read_uncommitted, "
             "pragma_journal_size_limit, pragma_analysis_limit, pragma_threads, "
             "pragma_full_column_names, pragma_short_column_names";
    default:
      return {};
  }
}

TransactionTexts Engine::transaction_texts() const {
  switch (kind_) {
    case Kind::Sqlite:
      return sqlite::kTransactionTexts;
    case Kind::PostgreSql:
      return {};
    case Kind::SqlServer:
      return {.begin = "BEGIN TRANSACTION",
              .commit = "COMMIT TRANSACTION",
              .rollback = "ROLLBACK TRANSACTION",
              .savepoint = "SAVE TRANSACTION ",
              .release = "",
              .rollback_to = "ROLLBACK TRANSACTION "};
    default:
      return {.begin = ""};
  }
}

}  // namespace tessela::rs::odbc
