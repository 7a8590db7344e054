// The value and widget classes reached through the script protocol, as a user drives them.
#include <gtest/gtest.h>

#include "support/run_tool.h"

namespace tessela {
namespace {

using nlohmann::json;
using testing::run_script;

// Objects are numbered in order of creation: DATA is 1, CType 2 and CBase 3. Replies follow the
// order of the requests, creations included, so adding a request shifts the indexes checked below.
TEST(ScriptClasses, FormattingMembersWriteBackTheirArguments) {
  auto r =
      run_script({json{{"create", "Tessela.DATA"}},
                  json{{"object", 1}, {"call", "Minuto_hora"}, {"args", {125}}},
                  json{{"object", 1}, {"call", "PrepDataSemDia"}, {"args", {13, 2004, false}}},
                  json{{"create", "Tessela.CType"}},
                  json{{"object", 2}, {"call", "myCDbl"}, {"args", {"3.05"}}},
                  json{{"create", "Tessela.CBase"}},
                  json{{"object", 3}, {"call", "Format_Number"}, {"args", {"2.500,75", "dbl"}}}});
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[1]["result"], "2:05");
  // 125 minutes are 2 hours and 5 minutes. The member takes the whole hours off its argument, so
  // the reply shows 5 where 125 was sent.
  EXPECT_EQ(r[1]["args"], json::array({5}));
  // Month 13 is out of range, and the accented message is compared byte for byte, so the encoding
  // of this source matters.
  EXPECT_EQ(r[2]["error"]["number"], 5);
  EXPECT_EQ(r[2]["error"]["description"], "O mês informado não é valido");
  EXPECT_DOUBLE_EQ(r[4]["result"].get<double>(), 3.05);
  EXPECT_TRUE(r[6].contains("result"));
}

// A failing call replies its by-reference arguments too, as far as the member changed them.
TEST(ScriptClasses, FailedCallsReplyTheirArgumentsToo) {
  // The text holds one piece that can be rewritten, the =* join, and one that can't, a left() with
  // no length. The failed call therefore shows how far the rewriting got: the expected text below
  // has OID(+) = 1 but left(NOME) untouched.
  const std::string text = "select left(NOME) from item where OID =* 1";
  auto r = run_script({json{{"create", "Tessela.DATA"}},
                       json{{"object", 1}, {"call", "Minuto_hora"}, {"args", {1966080}}},
                       json{{"create", "Tessela.CConn"}},  // IsWeb true, and no page: 91
                       json{{"object", 2}, {"call", "traduzsql"}, {"args", {text, "Oracle"}}},
                       json{{"object", 2}, {"call", "RunSQL"}, {"args", {"select 1"}}},
                       json{{"object", 2}, {"call", "NoSuchMember"}, {"args", {7}}}});
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[1]["error"]["number"], 6);
  // 1966080 minutes are 32768 hours, one more than a 16-bit integer holds. Taking off 32767 * 60 =
  // 1966020 leaves the 60 seen here.
  EXPECT_EQ(r[1]["args"], json::array({60}));  // 32,767 hours taken off before the overflow
  EXPECT_EQ(r[3]["error"]["number"], 91);
  EXPECT_EQ(r[3]["args"], json::array({"select left(NOME) from item where OID(+) = 1", "Oracle"}));
  EXPECT_EQ(r[4]["error"]["number"], 91);
  EXPECT_EQ(r[4]["args"], json::array({"select 1"}));
  // An unknown member gives 438, and its argument comes back as it was sent.
  EXPECT_EQ(r[5]["error"]["number"], 438);
  EXPECT_EQ(r[5]["args"], json::array({7}));
  for (const auto& x : r) EXPECT_FALSE(x.contains("result")) << x;
}

TEST(ScriptClasses, WidgetsWriteIntoThePageResponse) {
  // The page request takes number 1, so the treeview is 2 and the calendar 3. Both get the page
  // through OnStartPage, passed as a {"$object": 1} reference, before they write anything. What
  // they write is read back from the reply to endpage, r[7].
  auto r = run_script(
      {json{{"page", {{"query", {{"month", "2"}, {"day", "1"}, {"year", "2004"}}}}}},
       json{{"create", "Tessela.treeview"}},
       json{{"object", 2}, {"call", "OnStartPage"}, {"args", {{{"$object", 1}}}}},
       json{{"object", 2}, {"call", "AddNode"}, {"args", {"n1", "foldersTree", "Doc"}}},
       json{{"create", "Tessela.Calendar"}},
       json{{"object", 3}, {"call", "OnStartPage"}, {"args", {{{"$object", 1}}}}},
       json{{"object", 3}, {"call", "ShowCalendar"}}, json{{"endpage", true}},
       json{{"object", 2}, {"call", "AddNode"}, {"args", {"n2", "foldersTree", "late"}}}});
  ASSERT_EQ(r.size(), 9u);
  EXPECT_EQ(r[0]["context"], 1);
  std::string page = r[7]["response"];
  // rfind with position 0 matches only at the start, so the node's script line must be the very
  // first output. AddNode runs before ShowCalendar, and their output keeps that order.
  EXPECT_EQ(page.rfind("n1 = insDoc(foldersTree, gLnk('S', 'Doc', 'javascript:undefined'))\r\n", 0),
            0u)
      << page.substr(0, 200);
  // The calendar takes its month from the page's query, where 2 is February, and writes the name
  // in Portuguese.
  EXPECT_NE(page.find("fevereiro"), std::string::npos);
  EXPECT_EQ(r[8]["error"]["number"], 91);  // the request has ended
}

}  // namespace
}  // namespace tessela

namespace tessela {
namespace {

// traduzsql through the protocol: the result and the rewritten by-reference text, failures
// included (expected texts worked out from the rewrite rules).
TEST(ScriptClasses, TraduzsqlGivesTheResultAndTheRewrittenText) {
  struct Case {
    const char* in;
    const char* server;
    bool ok;
    const char* out;
  };
  // For Oracle, =* puts (+) after the left operand and *= puts it after the right one, stopping
  // before a following "and" or "order by". The getdate() row comes back wholly in upper case,
  // while the others keep their case. For SQLSERVER the text is unchanged. The two failing rows, a
  // join with nothing on its left and a left() with no length, also return their text unchanged.
  const Case cases[] = {
      {"select a from t where a =* b", "Oracle", true, "select a from t where a(+) = b"},
      {"select a from t where a *= b and c = 1", "Oracle", true,
       "select a from t where a = b(+) and c = 1"},
      {"select a from t where a *= b order by c", "Oracle", true,
       "select a from t where a = b(+) order by c"},
      {"select getdate() from t", "Oracle", true, "SELECT SYSDATE FROM T"},
      {"select left(nome, 3) from t", "Oracle", true, "select SubStr(nome, 1, 3) from t"},
      {"select x *= y", "SQLSERVER", true, "select x *= y"},
      {"=* x", "Oracle", false, "=* x"},
      {"select left(nome) from t", "Oracle", false, "select left(nome) from t"},
  };
  // IsWeb is turned off so that a failure comes back as a false result with an event; left on with
  // no page, it would be error 91. These two requests come before the cases, which is why case i
  // is answered by r[i + 2].
  std::vector<nlohmann::json> requests{{{"create", "Tessela.CConn"}},
                                       {{"object", 1}, {"set", "IsWeb"}, {"value", false}}};
  for (const auto& c : cases)
    requests.push_back({{"object", 1}, {"call", "traduzsql"}, {"args", {c.in, c.server}}});
  auto r = testing::run_script(requests);
  ASSERT_EQ(r.size(), requests.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& reply = r[i + 2];
    SCOPED_TRACE(cases[i].in);
    EXPECT_EQ(reply["result"], cases[i].ok);
    EXPECT_EQ(reply["args"][0], cases[i].out);
    // A failed rewrite must report exactly one event, and its text must name the routine that
    // failed.
    if (!cases[i].ok) {
      ASSERT_EQ(reply["events"].size(), 1u);
      EXPECT_NE(
          reply["events"][0]["text"].get<std::string>().find("Rotina: Tessela.CConn.traduzsql"),
          std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tessela
