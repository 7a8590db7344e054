// The one way ODBC failures become tessela::Failure: diagnostics read with SQLGetDiagRec,
// numbered by the database's Dbms. Handles are the driver manager's (SQLHANDLE is
// void*, SQLRETURN and SQLSMALLINT are short), so that no ODBC header leaks into ours.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessela::rs {
class Dbms;
}

namespace tessela::rs::odbc {

struct Diagnostic {
  std::string state;  // five characters
  int native = 0;     // the driver's own code
  std::string text;
};

// The diagnostic records of a handle, in order; empty when it has none.
std::vector<Diagnostic> diagnostics(short handle_type, void* handle);

// What failures are described with: the database that numbers them (null before it is known:
// by SQLSTATE alone).
struct ErrorContext {
  const Dbms* dbms = nullptr;
};

// Throws Failure for rc unless it is a success (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO,
// SQL_NO_DATA): the first record's number and the driver's texts, the passwords of any
// connection string in them masked.
void check(short rc, short handle_type, void* handle, const ErrorContext& context);

}  // namespace tessela::rs::odbc
