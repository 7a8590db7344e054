// The record members as a script caller reaches them: by name through `tessela script` on a
// database made by `tessela schema`, with the event-log entries in the replies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/run_tool.h"

namespace tessela {
namespace {

using nlohmann::json;
using testing::run_script;
using testing::run_tool;

// Drives the record members the way a script does: each test sends JSON requests by name and
// checks the result, args and events of the replies. SetUp creates a database with the schema, and
// on_base puts three requests in front so that object 1 is the CBase and object 2 its opened
// connection. Each on_base call is a separate script run on the same file, so rows written by one
// run are there for the next, while object numbers start again at 1.
class SessionsContactsScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tessela-records-script2-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    db_ = "Provider=SQLite;Data Source=" + (dir_ / "s.db").string();
    ASSERT_EQ(run_tool({"schema", "--db", db_}).exit_code, 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A CBase (object 1) with its oConn (object 2) opened, then the requests on it.
  std::vector<json> on_base(std::vector<json> requests) {
    std::vector<json> all{json{{"create", "Tessela.CBase"}}, json{{"object", 1}, {"get", "oConn"}},
                          json{{"object", 2}, {"call", "OpenConn"}}};
    all.insert(all.end(), requests.begin(), requests.end());
    auto r = run_script(all, db_);
    // A short reply list only fails softly here; at(2) then throws, so the erase below never runs
    // past the end.
    EXPECT_EQ(r.size(), all.size());
    EXPECT_EQ(r.at(2)["result"], true);
    r.erase(r.begin(), r.begin() + 3);
    return r;
  }

  std::filesystem::path dir_;
  std::string db_;
};

// A braced list such as {b, 3} becomes a JSON array, the positional arguments. Object 1 exists
// only behind on_base's three requests.
json call(const char* member, json args) {
  return json{{"object", 1}, {"call", member}, {"args", std::move(args)}};
}

TEST_F(SessionsContactsScriptTest, UsageSessionsLogTheirStartAndEndInTheReplies) {
  auto r = on_base(
      {call("Iniciar_Sessao_Uso", {5, "WS'1", 10}), call("Iniciar_Sessao_Uso", {6, "WS'1", 20})});
  ASSERT_EQ(r.size(), 2u);
  const long a = r[0]["result"], b = r[1]["result"];
  EXPECT_GT(a, 7);
  EXPECT_GT(b, a);
  EXPECT_EQ(r[0]["args"], (json{5, "WS'1", 10}));  // by reference, unchanged
  EXPECT_EQ(r[0]["events"],
            (json{{{"type", "information"}, {"text", "Aplicativo 10 iniciado na estação WS'1."}}}));

  // The first close ends session b. The second finds it already ended, so it still answers true
  // but adds no event, even with a reason given.
  r = on_base({call("Finalizar_Sessao_Uso", {b}), call("Finalizar_Sessao_Uso", {b, 3})});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["result"], true);
  EXPECT_EQ(r[0]["args"], (json{b}));
  EXPECT_EQ(
      r[0]["events"],
      (json{{{"type", "information"}, {"text", "Aplicativo 20 encerrado na estação WS'1."}}}));
  EXPECT_EQ(r[1]["result"], true);
  EXPECT_EQ(r[1]["events"], json::array());
}

TEST_F(SessionsContactsScriptTest, ContactsAddressesCommunicationsAndAccountsAnswerByName) {
  auto r =
      on_base({call("cadastrar_contato", {"Ana", 501, 601}),
               call("cadastrar_endereco",
                    {601, 77, "01310-100", "Centro", "", "100", "Rua Augusta", "perto"}),
               call("cadastrar_comunicacao", {601, 1121, 4, "ana@example.com"}),
               call("alterar_comunicacao", {1, 601, 1121, 4, "x"}),
               call("alterar_contato", {"abc", "Ana", 501, 601}),
               call("fBuscarContaAssociada", {900, 50, 7, 20}),
               call("fBuscarContaAnalitica", {60, 300}), call("fObterCodContaContabil", {201})});
  ASSERT_EQ(r.size(), 8u);
  EXPECT_GT(r[0]["result"].get<long>(), 7);
  EXPECT_GT(r[1]["result"].get<long>(), r[0]["result"].get<long>());
  EXPECT_EQ(r[2]["result"], true);
  // Indices 3 and 4 are left out: the refused change at 3 must report exactly one event, and for
  // the unreadable id "abc" at 4 only the -1 is checked.
  for (int i : {0, 1, 2, 5, 6, 7}) EXPECT_EQ(r[i]["events"], json::array()) << i;
  EXPECT_EQ(r[3]["result"], false);
  ASSERT_EQ(r[3]["events"].size(), 1u);
  EXPECT_NE(r[3]["events"][0]["text"].get<std::string>().find(
                "Descrição do erro: A comunicação que está sendo alterada não existe!"),
            std::string::npos);
  EXPECT_EQ(r[4]["result"], -1);
  // No request here creates an account. The two searches then answer 0 and the code lookup an
  // empty text, without logging.
  EXPECT_EQ(r[5]["result"], 0);
  EXPECT_EQ(r[6]["result"], 0);
  EXPECT_EQ(r[7]["result"], "");
}

}  // namespace
}  // namespace tessela
