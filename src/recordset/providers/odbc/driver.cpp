#include "recordset/providers/odbc/driver.h"

#include <dlfcn.h>
#include <odbcinst.h>
#include <unistd.h>

#include <cstdlib>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/connection_string.h"

namespace tessela::rs::odbc {

namespace {
std::string profile_value(const std::string& section, const char* key, const char* file) {
  char buf[4096] = {};
  int n = SQLGetPrivateProfileString(section.c_str(), key, "", buf, sizeof buf, file);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

DriverKind kind_of_library(std::string_view library) {
  std::string name = text::lower(library.substr(library.rfind('/') + 1));
  if (name.find("psqlodbc") != std::string::npos) return DriverKind::PostgreSql;
  if (name.find("sqlite3odbc") != std::string::npos) return DriverKind::Sqlite;
  return DriverKind::Other;
}

// A `Driver=` value: a library path as it stands, otherwise a name registered in odbcinst.ini.
DriverKind kind_of_driver(const std::string& driver) {
  if (driver.find('/') != std::string::npos) return kind_of_library(driver);
  return kind_of_library(profile_value(driver, "Driver", "odbcinst.ini"));
}

// {value}, a closing brace doubled inside.
std::string braced(std::string_view value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

// key=value;, the value braced when it holds what would end it or lose its blanks.
std::string pair(std::string_view key, std::string_view value) {
  bool plain = value.find_first_of(";{}") == std::string_view::npos &&
               (value.empty() || (value.front() != ' ' && value.back() != ' '));
  return std::string(key) + "=" + (plain ? std::string(value) : braced(value)) + ";";
}

// The string without any pair of `key`, then `replacement` (a pair) at its end.
std::string replace_pairs(std::string_view s, std::string_view key, std::string_view replacement) {
  std::string out;
  std::size_t at = 0;
  for (const auto& a : parse_connection_string(s)) {
    if (!text::iequals(a.key, key)) continue;
    // The pair runs from its key to its ';' (or the end).
    std::size_t begin = s.rfind(';', a.value_begin);
    begin = begin == std::string_view::npos || begin < at ? at : begin + 1;
    std::size_t end = s.find(';', a.value_end);
    end = end == std::string_view::npos ? s.size() : end + 1;
    out.append(s.substr(at, begin - at));
    at = end;
  }
  out.append(s.substr(at));
  if (!out.empty() && out.back() != ';') out += ';';
  return out + std::string(replacement);
}

// psqlODBC reads an unbraced ConnSettings value URL-decoded (+ a blank, %XX a byte), a braced
// one and the DSN's entry as written.
std::string psql_decode(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    if (v[i] == '+') {
      out += ' ';
    } else if (v[i] == '%' && i + 2 < v.size() && hex(v[i + 1]) >= 0 && hex(v[i + 2]) >= 0) {
      out += static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2]));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

// The value the driver would use for `key`: from the string (the first or the last pair, as
// the driver reads repeated keys), else from the DSN's entry; empty when none.
std::string effective_value(std::string_view s, std::string_view key, bool last_wins,
                            bool decode_unbraced) {
  std::optional<std::string> found;
  for (const auto& a : parse_connection_string(s)) {
    if (!text::iequals(a.key, key)) continue;
    if (found && !last_wins) break;
    bool in_braces = a.value_begin < s.size() && s[a.value_begin] == '{';
    found = decode_unbraced && !in_braces ? psql_decode(a.value) : a.value;
  }
  if (found) return *found;
  auto dsn = connection_attribute(s, "DSN");
  if (dsn && !dsn->empty() && !connection_attribute(s, "Driver"))
    return profile_value(*dsn, std::string(key).c_str(), "odbc.ini");
  return {};
}

std::string trim_end(std::string s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.pop_back();
  return s;
}
}  // namespace

DriverKind driver_kind(std::string_view connection_string) {
  if (auto driver = connection_attribute(connection_string, "Driver"); driver && !driver->empty())
    return kind_of_driver(*driver);
  if (auto dsn = connection_attribute(connection_string, "DSN"); dsn && !dsn->empty()) {
    std::string driver = profile_value(*dsn, "Driver", "odbc.ini");
    if (!driver.empty()) return kind_of_driver(driver);
  }
  return DriverKind::Other;
}

std::string driver_connection_string(const ConnectionSettings& settings, DriverKind kind,
                                     const std::string& extension) {
  std::string s = settings.connection_string;
  if (!settings.user.empty()) s = replace_pairs(s, "UID", pair("UID", settings.user));
  if (!settings.password.empty()) s = replace_pairs(s, "PWD", pair("PWD", settings.password));
  switch (kind) {
    case DriverKind::PostgreSql:
      // Braced, so that psqlODBC takes the statements exactly as written.
      return replace_pairs(s, "ConnSettings",
                           "ConnSettings=" + braced(connect_statements(s, kind)) + ";");
    case DriverKind::Sqlite: {
      // The driver reads the first LoadExt, unbraced, as a list separated by commas.
      if (extension.find_first_of(";,{}") != std::string::npos) {
        throw Failure(dberr::kOther,
                      "O caminho do módulo de funções SQLite não pode ir na "
                      "conexão ODBC (tem ';', ',' ou chaves): " +
                          extension);
      }
      std::string own = effective_value(s, "LoadExt", false, false);
      return replace_pairs(s, "LoadExt",
                           "LoadExt=" + extension + (own.empty() ? "" : "," + own) + ";");
    }
    default:
      return s;
  }
}

std::string connect_statements(std::string_view connection_string, DriverKind kind) {
  if (kind != DriverKind::PostgreSql) return {};
  std::string own =
      trim_end(effective_value(connection_string, "ConnSettings", true, true), " ;\t\r\n");
  return (own.empty() ? "" : own + "; ") + "SET client_encoding TO 'UTF8'";
}

int server_port(std::string_view connection_string, DriverKind kind) {
  if (kind != DriverKind::PostgreSql) return 0;
  std::string port = effective_value(connection_string, "Port", true, false);
  if (port.empty()) return 5432;
  char* end = nullptr;
  long n = std::strtol(port.c_str(), &end, 10);
  return *end == '\0' && n > 0 && n < 65536 ? static_cast<int>(n) : 0;
}

std::string sqlite_extension_path() {
  Dl_info info{};
  std::string dir = ".";
  if (dladdr(reinterpret_cast<void*>(&sqlite_extension_path), &info) && info.dli_fname) {
    std::string self = info.dli_fname;
    auto slash = self.rfind('/');
    if (slash != std::string::npos) dir = self.substr(0, slash);
  }
  // A program built with the library's code (the tool) is installed in the programs' folder,
  // the module in the library folder.
  std::string beside = dir + "/tessela_sqlite_ext.so";
  std::string installed = dir + "/" TESSELA_LIB_FROM_BIN "/tessela_sqlite_ext.so";
  return ::access(beside.c_str(), F_OK) != 0 && ::access(installed.c_str(), F_OK) == 0 ? installed
                                                                                       : beside;
}

}  // namespace tessela::rs::odbc
