// A menu made and written as a page would: through the script protocol, on a database made by
// the schema command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/run_tool.h"

namespace tessela {
namespace {

using nlohmann::json;
using testing::run_script;
using testing::run_tool;

// The test works from outside the library: run_tool makes the database file, then run_script plays
// a page's requests on it and returns one reply per request in the same order, so r[4] answers the
// fifth request.
TEST(MenuScript, AMenuBuiltWithTheStoreIsWrittenIntoThePage) {
  auto dir = std::filesystem::temp_directory_path() /
             ("tessela-menu-script-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string db = "Provider=SQLite;Data Source=" + (dir / "m.db").string();
  ASSERT_EQ(run_tool({"schema", "--db", db}).exit_code, 0);

  // Requests name objects by number: 2 is the menu from create, 3 the connection read from its
  // oConn. A is stored after B but also at place 1, which pushes B to 2; place 7 asked for B is
  // then cut to 2, the end of a level of two.
  auto r = run_script(
      {json{{"page", {{"application", json::object()}, {"query", json::object()}}}},
       json{{"create", "Tessela.Menu"}},
       json{{"object", 2}, {"get", "oConn"}},
       json{{"object", 3}, {"call", "OpenConn"}},
       json{{"object", 2}, {"call", "Cadastrar_Opcao"}, {"args", {"B", "b.asp", 2, nullptr, 1}}},
       json{{"object", 2}, {"call", "Cadastrar_Opcao"}, {"args", {"A", "a.asp", 2, nullptr, 1}}},
       json{{"object", 2}, {"call", "Ordena_Opcoes"}, {"args", {8, 7}}},
       json{{"object", 2}, {"call", "AcessoOpcao"}, {"args", {1000, 9}}},
       json{{"object", 2}, {"set", "MENU_TARGET"}, {"value", "corpo"}},
       json{{"object", 2}, {"call", "Montar_Menu"}, {"args", {2, 2}}},
       json{{"endpage", true}}},
      db);
  // Stops the test on a short answer, since the checks below index as far as r[10].
  ASSERT_EQ(r.size(), 11u);
  EXPECT_EQ(r[3]["result"], true);
  EXPECT_EQ(r[4]["result"], "0");
  EXPECT_EQ(r[5]["result"], "0");
  EXPECT_EQ(r[6]["result"], 1);          // B (id 8) moved behind A (id 9)...
  EXPECT_EQ(r[6]["args"], json::array({8, 2}));  // ...to place 2, the last of the level
  EXPECT_EQ(r[7]["result"], 1);
  std::string page = r[10]["response"];
  EXPECT_EQ(page.rfind("HM_NovaPagina=\"corpo\";\r\nHM_Array2 = [\r\n", 0), 0u) << page;
  // Options are written by place and not by id, so A (id 9) comes before B (id 8), and the last
  // entry has no comma after it.
  EXPECT_NE(page.find("],                         // display_on_click\r\n"
                      "[\"&nbsp; A &nbsp;|\",\"a.asp\",1,0,0],\r\n"
                      "[\"&nbsp; B &nbsp;|\",\"b.asp\",1,0,0]\r\n"
                      "]\r\n\r\n"),
            std::string::npos)
      << page;
  for (const auto& reply : r) EXPECT_EQ(reply["events"], json::array()) << reply;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessela
