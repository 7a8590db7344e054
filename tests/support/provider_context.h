// The providers that the data-class tests run on: SQLite (native), SQLite through its ODBC
// driver, PostgreSQL through psqlODBC, and PostgreSQL natively (libpq). Each context gives the
// connection string of the database of a test's folder, empty at first (a file in the folder; on
// PostgreSQL a schema of the folder's, chosen with ConnSettings, dropped when the process ends); a
// suite written once over
// ::testing::TestWithParam<ProviderContext> runs on every provider listed here.
//
// PostgreSQL runs on the server that TESSELA_PG names (an ODBC connection string, as
// scripts/pg.sh start prints it; the native provider reaches the same server). Without it those
// tests are skipped, unless TESSELA_REQUIRE_PG=1 (CI), which makes them fail.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tessela::testing {

struct ProviderContext {
  std::string name;  // used in test names: letters, digits and '_' only
  std::function<std::string(const std::filesystem::path& folder)> connection_string;
  // Why the provider cannot run here; empty when it can.
  std::function<std::string()> unavailable = [] { return std::string(); };
  // The statement, in the engine's own dialect, that removes a stored procedure of the schema
  // (for tests of its absence).
  std::function<std::string(const std::string& procedure)> drop_procedure;
};

const std::vector<ProviderContext>& providers();

// Whether the provider's database is PostgreSQL (through psqlODBC or natively).
inline bool on_postgresql(const ProviderContext& p) {
  return p.name.starts_with("PostgreSQL");
}

// Call first in SetUp: skips the test when its provider cannot run here, or fails it when
// the provider is required. True when the test may go on.
bool provider_ready(const ProviderContext& p);

// The PostgreSQL server's connection string (TESSELA_PG), empty when not set.
std::string postgresql_connection_string();
// On the PostgreSQL server: the connection string whose statements use the schema of
// `folder`, made empty on the first call for that folder and dropped when the process ends.
std::string postgresql_schema(const std::filesystem::path& folder);
// The same for a schema of no folder: a new one on every call.
std::string postgresql_fresh_schema();
// The native provider's string for the same server (Provider=PostgreSQL, libpq's keywords),
// from TESSELA_PG; with `schema`, its statements use that schema.
std::string postgresql_native_string(const std::string& schema = "");
// The native provider's string for the schema of `folder`, as postgresql_schema makes it.
std::string postgresql_native_schema(const std::filesystem::path& folder);

// For INSTANTIATE_TEST_SUITE_P(..., ::testing::ValuesIn(providers()), provider_name).
inline std::string provider_name(const ::testing::TestParamInfo<ProviderContext>& info) {
  return info.param.name;
}

inline std::ostream& operator<<(std::ostream& os, const ProviderContext& p) {
  return os << p.name;
}

}  // namespace tessela::testing
