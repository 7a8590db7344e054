#include "recordset/providers/odbc/error.h"

#include <sql.h>
#include <sqlext.h>

#include "core/failure.h"
#include "recordset/connection_string.h"
#include "recordset/providers/sqlite/error.h"

namespace tessela::rs::odbc {

namespace {
// By SQLSTATE, the longest matching prefix deciding. PostgreSQL's own states stand where
// psqlODBC passes them on instead of the ODBC ones (42P01 for 42S02, 42703 for 42S22, 57014
// for HYT00: the statement time-out and a cancel both end a statement with it).
struct StateRule {
  std::string_view prefix;
  std::int32_t number;
};
constexpr StateRule kByState[] = {
    {"23", dberr::kIntegrity},        {"42S02", dberr::kUnknownObject},
    {"42S22", dberr::kUnknownObject}, {"42P01", dberr::kUnknownObject},
    {"42703", dberr::kUnknownObject}, {"42", dberr::kSyntax},
    {"HYT00", dberr::kTimeout},       {"HYT01", dberr::kTimeout},
    {"57014", dberr::kTimeout},       {"22001", dberr::kTruncated},
};
}  // namespace

std::vector<Diagnostic> diagnostics(short handle_type, void* handle) {
  std::vector<Diagnostic> out;
  if (!handle) return out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    std::string text(512, '\0');
    SQLRETURN rc = SQLGetDiagRec(handle_type, handle, i, state, &native,
                                 reinterpret_cast<SQLCHAR*>(text.data()),
                                 static_cast<SQLSMALLINT>(text.size()), &length);
    if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
      text.assign(static_cast<std::size_t>(length) + 1, '\0');
      rc = SQLGetDiagRec(handle_type, handle, i, state, &native,
                         reinterpret_cast<SQLCHAR*>(text.data()),
                         static_cast<SQLSMALLINT>(text.size()), &length);
    }
    if (!SQL_SUCCEEDED(rc)) break;
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(length), text.size()));
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0'))
      text.pop_back();
    out.push_back(
        {reinterpret_cast<const char*>(state), static_cast<int>(native), std::move(text)});
  }
  return out;
}

std::int32_t error_number(const Diagnostic& d, bool sqlite) {
  if (sqlite && d.state == "HY000") return sqlite::error_number(d.native, d.text);
  const StateRule* best = nullptr;
  for (const auto& r : kByState)
    if (d.state.starts_with(r.prefix) && (!best || r.prefix.size() > best->prefix.size()))
      best = &r;
  return best ? best->number : dberr::kOther;
}

void check(short rc, short handle_type, void* handle, const ErrorContext& context) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  std::vector<Diagnostic> all = diagnostics(handle_type, handle);
  if (all.empty()) {
    throw Failure(dberr::kOther, rc == SQL_INVALID_HANDLE
                                     ? "O driver ODBC recusou um identificador inválido"
                                     : "O driver ODBC falhou sem dizer por quê (código " +
                                           std::to_string(rc) + ")");
  }
  std::string text;
  for (const auto& d : all) {
    if (!text.empty()) text += "; ";
    text += d.text;
  }
  text = mask_connection_string(text);  // a driver may repeat the connection string
  throw Failure(error_number(all.front(), context.sqlite),
                text + " (SQLSTATE " + all.front().state + ")", all.front().state,
                all.front().native);
}

}  // namespace tessela::rs::odbc
