// The providers that the data-class tests run on. Each context gives the connection string of
// a fresh, empty database kept in a test's own folder; a suite written once over
// ::testing::TestWithParam<ProviderContext> runs on every provider listed here.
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
  // The statement that removes a stored procedure of the schema (for tests of its absence).
  std::function<std::string(const std::string& procedure)> drop_procedure;
};

inline const std::vector<ProviderContext>& providers() {
  static const std::vector<ProviderContext> k = {
      {"SQLite", [](const std::filesystem::path& folder) {
         return "Provider=SQLite;Data Source=" + (folder / "t.db").string();
       },
       [](const std::string& procedure) {
         return "DELETE FROM tessela_procedures WHERE name = '" + procedure + "'";
       }},
  };
  return k;
}

// For INSTANTIATE_TEST_SUITE_P(..., ::testing::ValuesIn(providers()), provider_name).
inline std::string provider_name(const ::testing::TestParamInfo<ProviderContext>& info) {
  return info.param.name;
}

inline std::ostream& operator<<(std::ostream& os, const ProviderContext& p) { return os << p.name; }

}  // namespace tessela::testing
