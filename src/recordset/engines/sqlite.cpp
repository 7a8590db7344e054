// SQLite, natively or behind its ODBC driver: every fact of it the layer relies on.
#include "recordset/engines/sqlite.h"

#include <sqlite3.h>

#include <climits>

#include "core/text.h"
#include "recordset/dialects/sqlite_functions.h"
#include "recordset/dialects/translate.h"
#include "recordset/engines/dbms.h"

namespace tessela::rs::engines {

namespace {
// Plain SQLITE_ERROR covers syntax and unknown names alike; its text tells them apart.
struct TextRule {
  const char* fragment;
  std::int32_t number;
};
constexpr TextRule kByText[] = {
    {"no such table", dberr::kUnknownObject},
    {"no such column", dberr::kUnknownObject},
    {"has no column named", dberr::kUnknownObject},
    {"no such view", dberr::kUnknownObject},
    {"no such index", dberr::kUnknownObject},
    {"no such collation", dberr::kUnknownObject},
    {"syntax error", dberr::kSyntax},
    {"incomplete input", dberr::kSyntax},
    {"unrecognized token", dberr::kSyntax},
    {"no such function", dberr::kSyntax},
    {"wrong number of arguments", dberr::kSyntax},
    {"ambiguous column name", dberr::kSyntax},
    {"already exists", dberr::kSyntax},
    {"misuse of aggregate", dberr::kSyntax},
    {"term out of range", dberr::kSyntax},
};

std::int32_t code_number(int rc, std::string_view message) {
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      return dberr::kIntegrity;
    case SQLITE_INTERRUPT:  // only the command time-out interrupts
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return dberr::kTimeout;
    case SQLITE_ERROR:
      for (const auto& r : kByText)
        if (message.find(r.fragment) != std::string_view::npos) return r.number;
      return dberr::kOther;
    default:
      return dberr::kOther;
  }
}

constexpr std::string_view kRowidNames[] = {"rowid", "_rowid_", "oid"};
constexpr std::string_view kSetup[] = {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON"};

class Sqlite final : public Dbms {
 public:
  std::string name() const override { return "sqlite"; }
  std::string rewrite(std::string_view sql, dialect::Catalog* catalog,
                      std::vector<dialect::Lifted>* lifted) const override {
    return lifted ? dialect::translate(sql, dialect::Target::kSqlite, *lifted, catalog)
                  : dialect::translate(sql, dialect::Target::kSqlite, catalog);
  }
  // A [bracketed] or dotted name is quoted part by part.
  std::string quote(std::string_view name) const override {
    std::string out;
    auto part = [&](std::string_view p) {
      if (p.size() >= 2 && p.front() == '[' && p.back() == ']') p = p.substr(1, p.size() - 2);
      out.push_back('"');
      for (char c : p) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
      }
      out.push_back('"');
    };
    if (name.find('"') != std::string_view::npos) {
      part(name);
      return out;
    }
    std::size_t at = 0, dot;
    while ((dot = name.find('.', at)) != std::string_view::npos) {
      part(name.substr(at, dot - at));
      out.push_back('.');
      at = dot + 1;
    }
    part(name.substr(at));
    return out;
  }
  std::string null_safe_equals(std::string_view column, bool) const override {
    return std::string(column) + " IS ?";
  }
  int markers_per_guard() const override { return 1; }
  std::string_view identity_query() const override { return "SELECT last_insert_rowid()"; }
  std::span<const std::string_view> rowid_names() const override { return kRowidNames; }

  std::span<const std::string_view> session_setup() const override { return kSetup; }
  // The one setting the probe cannot read back.
  std::string_view session_reset() const override { return "PRAGMA case_sensitive_like = OFF"; }
  // Temporary objects, attached databases, and every connection setting SQLite reads back.
  std::string_view session_probe() const override {
    return "SELECT (SELECT count(*) FROM sqlite_temp_master), (SELECT count(*) FROM "
           "pragma_database_list), * FROM pragma_foreign_keys, pragma_recursive_triggers, "
           "pragma_defer_foreign_keys, pragma_query_only, pragma_temp_store, pragma_synchronous, "
           "pragma_cache_size, pragma_automatic_index, pragma_reverse_unordered_selects, "
           "pragma_ignore_check_constraints, pragma_trusted_schema, pragma_legacy_alter_table, "
           "pragma_cell_size_check, pragma_secure_delete, pragma_journal_mode, "
           "pragma_locking_mode, pragma_writable_schema, pragma_read_uncommitted, "
           "pragma_journal_size_limit, pragma_analysis_limit, pragma_threads, "
           "pragma_full_column_names, pragma_short_column_names";
  }
  // Another connection's lock is waited for in SQLite's busy handler, which no cancel reaches.
  std::string lock_timeout(int seconds) const override {
    return "PRAGMA busy_timeout = " +
           std::to_string(seconds <= 0 || seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000);
  }
  TransactionTexts transaction_texts() const override { return sqlite::kTransactionTexts; }

  // SQLite counts every schema change, whoever makes it. A statement is described as SQLite
  // compiled it, before it reads a schema changed elsewhere: a read of the schema table makes
  // it read it.
  std::string_view schema_version_query() const override { return "PRAGMA schema_version"; }
  std::string_view schema_refresh() const override { return "SELECT 1 FROM sqlite_schema WHERE 0"; }
  std::string_view table_columns_query() const override {
    return "SELECT name, type, pk FROM pragma_table_info(?) ORDER BY cid";
  }
  std::string_view object_query() const override {
    return "SELECT name, type FROM sqlite_schema WHERE name = ? COLLATE NOCASE";
  }
  // DATE/TIME → Date, BIT/BOOL → Boolean, SMALLINT/TINYINT → Integer, other INT → Long,
  // CHAR/TEXT/CLOB → String, REAL/FLOAT/DOUBLE/NUMERIC/DECIMAL/MONEY → Double; else Any.
  VarType declared_type(std::string_view declared) const override {
    if (declared.empty()) return VarType::Any;
    std::string t = text::upper(declared);
    auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
    if (has("DATE") || has("TIME")) return VarType::Date;
    if (has("BOOL") || t == "BIT") return VarType::Boolean;
    if (has("SMALLINT") || has("TINYINT")) return VarType::Integer;
    if (has("INT")) return VarType::Long;
    if (has("CHAR") || has("TEXT") || has("CLOB")) return VarType::String;
    if (has("REAL") || has("FLOA") || has("DOUB") || has("NUMERIC") || has("DECIMAL") ||
        has("MONEY"))
      return VarType::Double;
    return VarType::Any;
  }
  // The rewritten DDL writes datetime as DATETIME(3) and keeps SMALLDATETIME: a bare DATETIME
  // is the system's own column, datetime2(0) on SQL Server.
  bool declared_datetime(std::string_view declared) const override {
    std::string t = text::upper(declared);
    return t == "DATETIME(3)" || t == "SMALLDATETIME";
  }
  // "VARCHAR(60)" → 60.
  int declared_width(std::string_view declared) const override {
    if (declared_type(declared) != VarType::String) return 0;
    std::size_t open = declared.find('(');
    if (open == std::string_view::npos) return 0;
    int n = 0;
    for (std::size_t i = open + 1; i < declared.size() && declared[i] >= '0' && declared[i] <= '9';
         ++i) {
      n = n * 10 + (declared[i] - '0');
      if (n > 1'000'000'000) return 0;
    }
    return n;
  }
  bool enforces_types() const override { return false; }

  bool emulates_procedures() const override { return true; }
  std::string_view procedure_body_query() const override {
    return "SELECT body FROM tessela_procedures WHERE name = ?";
  }
  // The schema's triggers move the version with every write of tessela_procedures.
  std::string_view procedure_version_query() const override {
    return "SELECT VERSION FROM tessela_procedures_version";
  }

  // The SQLite driver reports most failures as HY000 with SQLite's result code as the native
  // code; they are numbered as the native provider numbers them.
  std::int32_t error_number(std::string_view sqlstate, int native,
                            std::string_view message) const override {
    if (sqlstate.empty() || sqlstate == "HY000") return code_number(native, message);
    return standard_error_number(sqlstate);
  }

  // The SQLite driver names a column's label as its base column; SQLite itself knows the
  // origin (tessela_columns, of the module the driver loads).
  std::string_view origins_query() const override { return "SELECT tessela_columns(?)"; }
  std::string_view functions_probe() const override { return "SELECT tessela_getdate()"; }
};
}  // namespace

Failure sqlite_failure(int rc, const std::string& message) {
  std::string text = message;
  switch (rc & 0xff) {
    case SQLITE_INTERRUPT:
      text = "Tempo limite do comando esgotado; o comando foi interrompido (" + message + ")";
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      text = "Tempo limite esgotado à espera de outra conexão (" + message + ")";
      break;
    default:
      break;
  }
  // SQLite has no SQLSTATE of its own: the ODBC state of the same class of failure.
  const std::int32_t number = code_number(rc, message);
  std::string state = "HY000";
  switch (number) {
    case dberr::kIntegrity:
      state = "23000";
      break;
    case dberr::kTimeout:
      state = "HYT00";
      break;
    case dberr::kSyntax:
      state = "42000";
      break;
    case dberr::kUnknownObject:
      state = message.find("column") != std::string::npos ? "42S22" : "42S02";
      break;
    default:
      break;
  }
  return Failure(number, text, state, rc);
}

std::unique_ptr<Dbms> sqlite() {
  return std::make_unique<Sqlite>();
}

}  // namespace tessela::rs::engines
