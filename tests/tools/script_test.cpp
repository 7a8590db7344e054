/*
 * Runs the script tool on lists of JSON requests and checks the replies, covering object creation,
 * member access, malformed or too deeply nested lines, and SQL errors and parameters. Objects made
 * during a run get numbers, and later requests refer to them by those numbers. The order of a
 * request list therefore fixes both the object numbers and the reply indexes that the assertions
 * use. The database tests work on temporary SQLite files, and each puts its tables in place before
 * querying them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_db.h"

namespace tessela {
namespace {

using nlohmann::json;
using testing::run_script;

// Mixes good and bad requests in one run, so a bad line must cost only its own reply. Using isweb
// and ISWEB also shows that member names ignore case: the false set under one spelling is read
// back under the other.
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
  // Text that Database can't take gives 13, and creating an unknown class gives 429.
  EXPECT_EQ(r[5]["error"]["number"], 13);
  EXPECT_EQ(r[6]["error"]["number"], 429);
  // A successful set replies with an empty events list and nothing else, and any extra key would
  // fail this comparison. The inner parentheses stop the preprocessor from splitting the macro
  // argument at the comma inside the braces.
  EXPECT_EQ(r[7], (json{{"events", json::array()}}));
  EXPECT_EQ(r[8]["value"], false);
  for (auto& x : r) EXPECT_TRUE(x.contains("events"));
}

TEST(ScriptProtocol, CConnOnASchemaDatabaseReportsAndBindsAsAUserSeesIt) {
  test::TempDb db("s.db");
  // The tables must exist first, since the script inserts into item.
  ASSERT_EQ(testing::run_tool({"schema", "--db", db.connection_string()}).exit_code, 0);
  // Stands for an argument left out, so that a later one can be given by position; here six of
  // them separate the SQL text from the parameters.
  const json absent = {{"$absent", true}};
  // The connection is object 1, conex becomes 2 and the successful RunSQL's result set 3. The
  // failed RunSQL before them returns null and uses up no number. The same bad statement runs
  // twice, first with IsWeb false and then with IsWeb true inside a page, to compare the two ways
  // it is reported.
  auto r = run_script(
      {json{{"create", "Tessela.CConn"}}, json{{"object", 1}, {"set", "IsWeb"}, {"value", false}},
       json{{"object", 1}, {"call", "ConfigureConn"}, {"args", {false, db.connection_string()}}},
       json{{"object", 1}, {"call", "OpenConn"}},
       json{{"object", 1}, {"call", "RunSQL"}, {"args", {"selec xyz"}}},
       json{{"object", 1}, {"get", "LastError"}}, json{{"object", 1}, {"get", "conex"}},
       json{{"object", 2},
            {"call", "Execute"},
            {"args", {"insert into item (OID, CID, NOME) values (?, 1, ?)", {424242, "O'Brien"}}}},
       json{{"object", 1},
            {"call", "RunSQL"},
            {"args",
             {"select count(*) n from item where nome = ?",
              absent,
              absent,
              absent,
              absent,
              absent,
              absent,
              {"O'Brien"}}}},
       json{{"object", 3}, {"call", "Collect"}, {"args", {"n"}}},
       json{{"page", {{"application", json::object()}, {"query", json::object()}}}},
       json{{"object", 1}, {"set", "IsWeb"}, {"value", true}},
       json{{"object", 1}, {"call", "RunSQL"}, {"args", {"selec xyz"}}}, json{{"endpage", true}}});
  ASSERT_EQ(r.size(), 14u);
  EXPECT_EQ(r[3]["result"], true);
  EXPECT_EQ(r[4]["result"], nullptr);
  ASSERT_EQ(r[4]["events"].size(), 1u);
  EXPECT_EQ(r[4]["events"][0]["type"], "error");
  std::string text = r[4]["events"][0]["text"];
  EXPECT_NE(text.find("\r\nRotina: Tessela.CConn.RunSQL\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nSQL executado: selec xyz"), std::string::npos);
  // LastError begins with the error number followed by " - ".
  EXPECT_EQ(r[5]["value"].get<std::string>().rfind("-2147217900 - ", 0), 0u);
  EXPECT_EQ(r[6]["value"]["$object"], 2);
  EXPECT_FALSE(r[7].contains("error")) << r[7];
  // The name holds an apostrophe and is bound through ? both on insert and on lookup, so finding
  // one row shows it reached the database intact.
  EXPECT_EQ(r[9]["result"], 1);
  EXPECT_TRUE(r[10].contains("context"));
  // With IsWeb true the error is written into the page as HTML, and endpage hands it back.
  std::string page = r[13]["response"];
  EXPECT_EQ(page.rfind("<br><font face='Trebuchet MS' style='font-size: 10pt;'><BR>", 0), 0u);
  EXPECT_NE(page.find("Rotina: <b>Tessela.CConn.RunSQL</b>"), std::string::npos);
  EXPECT_NE(page.find("SQL executado: <b>selec xyz</b>"), std::string::npos);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A line nesting arrays or objects deeper than 256 levels (the request object counts) is
// refused with 5 before it is converted; the process answers it and goes on. Brackets inside
// strings are text, not nesting.
TEST(ScriptProtocol, RefusesNestingDeeperThanTheLimitAndGoesOn) {
  const std::string call = R"({"object":1,"call":"Minuto_hora","args":[)";
  // levels is the total depth, so two are taken off for the brackets already in call: arrays(256)
  // adds 254 pairs. Values below 2 still give two levels.
  auto arrays = [&](int levels) {  // the request object and args are two of the levels
    return call + repeat("[", levels - 2) + repeat("]", levels - 2) + "]}";
  };
  // The C++ literal yields \" in the JSON, an escaped quote that doesn't end the string. A depth
  // counter that stopped there would count the 1000 braces after it as nesting and wrongly refuse
  // the line.
  const std::string quoted = repeat("[", 1000) + "\\\" {" + repeat("{", 1000);
  // 256 levels is the deepest line accepted and 257 the first refused. The 100000-level lines try
  // arrays, objects, and an array that is never closed, which must be refused for its depth and
  // not for its syntax.
  const std::vector<std::string> lines = {
      R"({"create":"Tessela.DATA"})",
      arrays(256),
      arrays(257),
      arrays(100000),
      call + repeat(R"({"a":)", 100000) + "1" + repeat("}", 100000) + "]}",
      repeat("[", 100000),
      R"({"object":1,"get":"NoSuchMember","x":")" + quoted + R"("})",
      R"({"create":"Tessela.DATA"})",
  };
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  // Calls the tool directly so that its exit code can be checked too; a crash on deep input would
  // show up here.
  auto r = testing::run_tool({"script"}, input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<json> replies;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) replies.push_back(json::parse(line));
  ASSERT_EQ(replies.size(), lines.size());
  EXPECT_EQ(replies[1]["error"]["number"], 13);  // converted: an array is no number
  for (std::size_t i : {2u, 3u, 4u, 5u}) {
    EXPECT_EQ(replies[i]["error"]["number"], 5) << i;
    EXPECT_NE(replies[i]["error"]["description"].get<std::string>().find("256"), std::string::npos)
        << i;
  }
  EXPECT_EQ(replies[6]["error"]["number"], 438);  // parsed: the member is looked up
  // The new object is number 2, so the refused lines in between created nothing.
  EXPECT_EQ(replies[7]["object"], 2);
}

// RunSQL's Params through the protocol: one JSON value alone is a list of one, and a value
// that cannot be bound is a failure result with LastError set, never an error reply.
TEST(ScriptProtocol, RunSQLTakesOneParameterValueAndFailsUnboundValuesOnItsErrorPath) {
  test::TempDb db("p.db");
  std::ofstream(db.path()).close();  // an empty file is an empty SQLite database
  const json absent = {{"$absent", true}};
  // Builds the same query each time and puts params in the eighth argument, so only the shape of
  // that value differs between calls.
  auto run_sql = [&](json params) {
    return json{{"object", 1},
                {"call", "RunSQL"},
                {"args",
                 {"select count(*) n from t where k = ?", absent, absent, absent, absent, absent,
                  absent, params}}};
  };
  // The database is given to the tool itself, so OpenConn needs no ConfigureConn before it. The
  // first run_sql passes a bare "um". The second passes a list whose single item is itself a list,
  // which can't be bound to the one placeholder.
  auto r = run_script(
      {json{{"create", "Tessela.CConn"}}, json{{"object", 1}, {"call", "OpenConn"}},
       json{{"object", 1}, {"get", "conex"}},
       json{{"object", 2}, {"call", "Execute"}, {"args", {"create table t (k varchar(10))"}}},
       json{{"object", 2}, {"call", "Execute"}, {"args", {"insert into t values (?)", "um"}}},
       run_sql("um"), json{{"object", 3}, {"call", "Collect"}, {"args", {"n"}}},
       run_sql(json::array({json::array({"um"})})), json{{"object", 1}, {"get", "LastError"}}},
      db.connection_string());
  ASSERT_EQ(r.size(), 9u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_FALSE(r[i].contains("error")) << i << ": " << r[i];
  // conex took number 2 and the two Execute calls took none, so the result set is 3.
  EXPECT_EQ(r[5]["result"], (json{{"$object", 3}}));
  EXPECT_EQ(r[6]["result"], 1);
  EXPECT_FALSE(r[7].contains("error")) << r[7];
  // The value that can't be bound gives a null result and one event, and LastError then starts
  // with 13.
  EXPECT_EQ(r[7]["result"], nullptr);
  ASSERT_EQ(r[7]["events"].size(), 1u);
  EXPECT_EQ(r[8]["value"].get<std::string>().rfind("13 - ", 0), 0u) << r[8];
}

}  // namespace
}  // namespace tessela
