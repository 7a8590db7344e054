#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/run_tool.h"

namespace tessela {
namespace {

using nlohmann::json;
using testing::run_script;

TEST(ScriptProtocol, CreatesGetsAndSurvivesBadLines) {
  auto r = run_script({json{{"create", "Tessela.CConn"}}, json{{"object", 1}, {"get", "IsWeb"}},
                       json{{"object", 1}, {"get", "NoSuchMember"}}, "this is not json",
                       json{{"object", 9}, {"get", "IsWeb"}},
                       json{{"object", 1}, {"set", "Database"}, {"value", "abc"}},
                       json{{"create", "Tessela.Nothing"}},
                       json{{"object", 1}, {"set", "isweb"}, {"value", false}},
                       json{{"object", 1}, {"get", "ISWEB"}}});
  ASSERT_EQ(r.size(), 9u);
  EXPECT_EQ(r[0]["object"], 1);
  EXPECT_EQ(r[1]["value"], true);
  EXPECT_EQ(r[2]["error"]["number"], 438);
  EXPECT_TRUE(r[3].contains("error"));
  EXPECT_TRUE(r[4].contains("error"));
  EXPECT_EQ(r[5]["error"]["number"], 13);
  EXPECT_EQ(r[6]["error"]["number"], 429);
  EXPECT_EQ(r[7], (json{{"events", json::array()}}));
  EXPECT_EQ(r[8]["value"], false);
  for (auto& x : r) EXPECT_TRUE(x.contains("events"));
}

TEST(ScriptProtocol, RunSQLFailureReportsThroughEventsAndThePage) {
  auto dir = std::filesystem::temp_directory_path() / ("tessela-script-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string db = "Provider=SQLite;Data Source=" + (dir / "s.db").string();
  auto r = run_script({json{{"create", "Tessela.CConn"}},
                       json{{"object", 1}, {"call", "OpenConn"}},
                       json{{"object", 1}, {"call", "RunSQL"}, {"args", {"selec xyz"}}},
                       json{{"object", 1}, {"get", "LastError"}},
                       json{{"page", {{"application", json::object()}, {"query", json::object()}}}},
                       json{{"object", 1}, {"set", "IsWeb"}, {"value", true}},
                       json{{"object", 1}, {"call", "RunSQL"}, {"args", {"selec xyz"}}},
                       json{{"endpage", true}},
                       json{{"object", 1}, {"call", "RunSQL"},
                            {"args", {"select ? || ? v", {{"$absent", true}}, {{"$absent", true}},
                                      {{"$absent", true}}, {{"$absent", true}}, {{"$absent", true}},
                                      {{"$absent", true}}, {"O'", "Brien"}}}},
                       json{{"object", 3}, {"call", "Collect"}, {"args", {0}}}},
                      db);
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(r[1]["result"], true);
  EXPECT_EQ(r[2]["result"], nullptr);
  ASSERT_EQ(r[2]["events"].size(), 1u);
  std::string text = r[2]["events"][0]["text"];
  EXPECT_EQ(r[2]["events"][0]["type"], "error");
  EXPECT_NE(text.find("\r\nRotina: Tessela.CConn.RunSQL\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nSQL executado: selec xyz"), std::string::npos);
  EXPECT_EQ(r[3]["value"].get<std::string>().rfind("-2147217900 - ", 0), 0u);
  EXPECT_TRUE(r[4].contains("context"));
  std::string page = r[7]["response"];
  EXPECT_NE(page.find("Rotina: <b>Tessela.CConn.RunSQL</b>"), std::string::npos);
  EXPECT_EQ(r[8]["result"]["$object"], 3);
  EXPECT_EQ(r[9]["result"], "O'Brien");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessela
