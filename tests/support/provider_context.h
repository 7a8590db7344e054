// The databases the data-class tests run on: one context per provider, so that one suite,
// written once, runs on each. SQLite native for now.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace tessela::testing {

struct ProviderContext {
  std::string name;  // the suffix of the test names
  // The connection string of a fresh, empty database kept in the folder `dir`.
  std::string (*connection_string)(const std::filesystem::path& dir);
};

inline std::vector<ProviderContext> provider_contexts() {
  return {{"SQLiteNative", [](const std::filesystem::path& dir) {
             return "Provider=SQLite;Data Source=" + (dir / "t.db").string();
           }}};
}

inline std::string provider_name(const ::testing::TestParamInfo<ProviderContext>& info) {
  return info.param.name;
}

inline void PrintTo(const ProviderContext& c, std::ostream* os) { *os << c.name; }

}  // namespace tessela::testing
