// What the ODBC provider hands the driver manager: the caller's connection string, with the
// settings this provider needs added in a form that keeps what the caller's string means.
#pragma once
#include <string>
#include <string_view>

#include "recordset/providers/provider.h"

namespace tessela::rs::odbc {

enum class DriverKind { Other, PostgreSql, Sqlite };

// The driver a connection string reaches: through `Driver=` (a registered name or a library
// path) or `DSN=` (its odbc.ini entry), judged by the driver library's file name. Other when
// it cannot tell; never fails.
DriverKind driver_kind(std::string_view connection_string);

// The string for SQLDriverConnect:
// - user and password given apart replace the string's UID and PWD;
// - psqlODBC gets `ConnSettings={... ; SET client_encoding TO 'UTF8'}`: texts travel as
//   UTF-8 whatever the process locale. The caller's own settings (from the string, or from
//   the DSN when the string has none) run first, as the driver would have run them;
// - the SQLite driver gets `LoadExt=` with `extension` first and the caller's extensions
//   after it, so that the dialect's tessela_* functions live inside the driver's connection.
// Fails with dberr::kOther when the extension's path cannot be written into the string.
std::string driver_connection_string(const ConnectionSettings& settings, DriverKind kind,
                                     const std::string& extension);

// The statements psqlODBC runs after it connects because of the string that
// driver_connection_string gives (its ConnSettings); empty for the other drivers.
std::string connect_statements(std::string_view connection_string, DriverKind kind);

// The port psqlODBC connects to (the string's Port, else the DSN's, else 5432); 0 for the
// other drivers.
int server_port(std::string_view connection_string, DriverKind kind);

// The loadable SQLite module of the dialect functions, next to the file holding this code
// (the shared library, or the tool in its build folder), or in the installed library folder.
std::string sqlite_extension_path();

}  // namespace tessela::rs::odbc
