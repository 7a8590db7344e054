/*
 * Turns a failed ODBC return code into one exception. check lets success codes and SQL_NO_DATA
 * pass; for the rest it has diagnostics drain the handle's records, joins their texts and numbers
 * the failure by the first record. The next ODBC call on a handle discards its records, so check
 * has to come right after the call it judges.
 */
#include "recordset/providers/odbc/error.h"

#include <sql.h>
#include <sqlext.h>

#include "core/failure.h"
#include "recordset/connection_string.h"
#include "recordset/engines/dbms.h"

namespace tessela::rs::odbc {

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
    // A text too long for the buffer still reports its full length, so 512 or more means it was
    // cut. The same record is read again with one character more for the terminating zero: a text
    // of 700 gets 701.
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
    // Line breaks have just become blanks, so this also drops the ones a driver puts at the end.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0'))
      text.pop_back();
    out.push_back(
        {reinterpret_cast<const char*>(state), static_cast<int>(native), std::move(text)});
  }
  return out;
}

void check(short rc, short handle_type, void* handle, const ErrorContext& context) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  std::vector<Diagnostic> all = diagnostics(handle_type, handle);
  // A handle may hold no record, and an invalid one cannot be asked; the failure is still thrown,
  // with the return code as its only detail.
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
  const Diagnostic& first = all.front();
  throw Failure(context.dbms ? context.dbms->error_number(first.state, first.native, first.text)
                             : standard_error_number(first.state),
                text + " (SQLSTATE " + first.state + ")", first.state, first.native);
}

}  // namespace tessela::rs::odbc
