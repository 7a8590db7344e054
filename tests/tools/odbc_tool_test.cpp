// `tessela schema` then the data classes through `tessela script`, on the database servers
// reached over ODBC (SQLite through its driver, PostgreSQL through psqlODBC).
#include <gtest/gtest.h>

#include <filesystem>

#include "support/provider_context.h"
#include "support/run_tool.h"
#include "support/temp_db.h"

namespace tessela::testing {
namespace {

using nlohmann::json;

class OdbcTool : public ::testing::TestWithParam<ProviderContext> {
 protected:
  // When the provider isn't ready, SetUp returns before building the connection string, so cs
  // stays empty.
  void SetUp() override {
    if (!provider_ready(GetParam())) return;
    cs = GetParam().connection_string(dir.path());
  }
  // Holds the files behind the connection string, so as a fixture member it has to outlive the
  // tool runs in the test body.
  test::TempDir dir;
  std::string cs;
};

TEST_P(OdbcTool, SchemaLoadsOnceThenTheDataClassesWork) {
  ToolResult first = run_tool({"schema", "--db", cs});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out.find("Pwd=;"), std::string::npos);
  // The second run meets a database that already has the schema and must still exit with 0.
  ToolResult again = run_tool({"schema", "--db", cs});
  EXPECT_EQ(again.exit_code, 0) << again.err;

  auto r = run_script({json{{"create", "Tessela.CConn"}},
                       json{{"object", 1}, {"set", "IsWeb"}, {"value", false}},
                       json{{"object", 1}, {"call", "OpenConn"}},
                       json{{"object", 1}, {"call", "RunSQL"},
                            {"args", {"select ISNULL(Nome, '?') n from VX_Menu where id = 1"}}}},
                      cs);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[2]["result"], true) << r[2].dump();
  ASSERT_TRUE(r[3]["result"].contains("$object")) << r[3].dump();
  // The number comes from the first script but is used in the second. That works because numbering
  // starts again with each script and both make the same objects in the same order, so RunSQL's
  // result set gets the same number.
  int set = r[3]["result"]["$object"];
  auto rows = run_script({json{{"create", "Tessela.CConn"}},
                          json{{"object", 1}, {"set", "IsWeb"}, {"value", false}},
                          json{{"object", 1}, {"call", "OpenConn"}},
                          json{{"object", 1}, {"call", "RunSQL"},
                               {"args", {"select count(*) n from VX_Menu"}}},
                          json{{"object", set}, {"call", "Collect"}, {"args", {0}}}},
                         cs);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_GT(rows[4]["result"].get<int>(), 0) << rows[4].dump();
}

std::vector<ProviderContext> odbc_providers() {
  // Picks entries 1 and 2 by position, leaving out entry 0, so reordering providers() changes what
  // is tested here.
  return {providers()[1], providers()[2]};
}

INSTANTIATE_TEST_SUITE_P(Providers, OdbcTool, ::testing::ValuesIn(odbc_providers()), provider_name);

}  // namespace
}  // namespace tessela::testing
