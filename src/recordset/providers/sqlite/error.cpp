/*
 * Turns a SQLite result code and its message into the Failure that callers catch. check() lets the
 * success codes pass and sends the others through error_number(), whose number then selects the
 * SQLSTATE, while describe() words a time-out around the engine's message. The native code goes
 * into the Failure unchanged.
 */
#include "recordset/providers/sqlite/error.h"

#include <sqlite3.h>

#include "core/failure.h"

namespace tessela::rs::sqlite {

namespace {
// Plain SQLITE_ERROR covers syntax and unknown names alike; its text tells them apart.
struct TextRule {
  const char* fragment;
  std::int32_t number;
};
// The first fragment found in the message decides, so order matters once a message holds two of
// them; letter case counts.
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

std::string describe(int rc, const std::string& message) {
  switch (rc & 0xff) {
    case SQLITE_INTERRUPT:
      return "Tempo limite do comando esgotado; o comando foi interrompido (" + message + ")";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "Tempo limite esgotado à espera de outra conexão (" + message + ")";
    default:
      return message;
  }
}

// SQLite has no SQLSTATE of its own: the ODBC state of the same class of failure.
std::string sqlstate(std::int32_t number, const std::string& message) {
  switch (number) {
    case dberr::kIntegrity: return "23000";
    case dberr::kTimeout: return "HYT00";
    case dberr::kSyntax: return "42000";
    case dberr::kUnknownObject:
      // "no such column: total" gives 42S22, "no such table: orders" gives 42S02.
      return message.find("column") != std::string::npos ? "42S22" : "42S02";
    default: return "HY000";
  }
}
}  // namespace

std::int32_t error_number(int rc, const std::string& message) {
  // The low byte is the primary code, so extended codes reach the same cases:
  // SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT: return dberr::kIntegrity;
    case SQLITE_INTERRUPT:  // only the command time-out interrupts
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return dberr::kTimeout;
    case SQLITE_ERROR:
      for (const auto& r : kByText)
        if (message.find(r.fragment) != std::string::npos) return r.number;
      return dberr::kOther;
    default: return dberr::kOther;
  }
}

void check(int rc, sqlite3* db) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  // Read before anything else uses the connection, since a later call on db may replace the
  // message.
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  std::int32_t number = error_number(rc, message);
  throw Failure(number, describe(rc, message), sqlstate(number, message), rc);
}

}  // namespace tessela::rs::sqlite
