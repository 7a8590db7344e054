// The `tessela` tool's command line, the same in every subcommand: --db (a connection string
// or a SQLite path, also as --db=VALUE), -h, a missing value, --version, and no SQLite file
// made by a mistyped name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_db.h"
#include "tessela/version.h"

namespace tessela {
namespace {

using nlohmann::json;
using testing::run_tool;

TEST(ToolOptions, HelpAndMissingValuesAreTheSameInEverySubcommand) {
  for (const char* command : {"script", "schema", "sql", "translate", "site"}) {
    for (const char* help : {"-h", "--help"}) {
      auto r = run_tool({command, help});
      EXPECT_EQ(r.exit_code, 0) << command << " " << help;
      // rfind with position 0 can match at the start alone, so this tests "begins with". Help goes
      // to stdout with code 0, while the errors below go to stderr with code 2.
      EXPECT_EQ(r.out.rfind(std::string("uso: tessela ") + command, 0), 0u) << r.out;
    }
  }
  // `message` is the expected beginning of stderr, not all of it.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // An option given as the last word has no value to take. The x.db in some cases need not exist:
  // a missing database gives code 1, so the 2 expected here shows that the command line was
  // refused before the file was looked for.
  const std::vector<Case> cases = {
      {{"sql", "select 1", "--db"}, "tessela sql: falta o valor de --db"},
      {{"schema", "--db"}, "tessela schema: falta o valor de --db"},
      {{"script", "--db"}, "tessela script: falta o valor de --db"},
      {{"translate", "select 1", "--server"}, "tessela translate: falta o valor de --server"},
      {{"site", "--port"}, "tessela site: falta o valor de --port"},
      {{"site", "--port=oitenta"},
       "tessela site: a porta deve ser um número de 0 a 65535: oitenta"},
      {{"site", "--bogus"}, "tessela site: opção desconhecida: --bogus"},
      {{"site", "--trace"}, "tessela site: falta o valor de --trace"},
      {{"sql", "--db=x.db", "select 1", "--trace"}, "tessela sql: falta o valor de --trace"},
      {{"script", "--trace"}, "tessela script: falta o valor de --trace"},
      {{"sql", "--db=x.db"}, "tessela sql: falta o COMANDO"},
      {{"schema"}, "tessela schema: falta --db BANCO"},
      {{"script", "--bogus"}, "tessela script: opção desconhecida: --bogus"},
      {{"schema", "--db", "x.db", "extra"}, "tessela schema: argumento a mais: extra"},
      {{"nothing"}, "tessela: comando desconhecido 'nothing'"},
  };
  for (const auto& c : cases) {
    auto r = run_tool(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    // An unknown command has no subcommand usage to show, so that case stops at the checks above.
    if (c.args[0] != "nothing") {
      EXPECT_NE(r.err.find("tessela " + c.args[0]), std::string::npos) << r.err;  // the usage
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(ToolOptions, VersionIsTheLibrarys) {
  auto r = run_tool({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  // Compared with the library's own macro, so a new version number needs no change here.
  EXPECT_EQ(r.out, std::string("tessela ") + TESSELA_VERSION_STRING + "\n");
}

TEST(ToolOptions, DbTakesAPlainSqlitePathInEverySubcommand) {
  test::TempDb db;
  // This run has to come first: it makes the VX_Menu table that the sql and script runs below
  // read.
  ASSERT_EQ(run_tool({"schema", "--db=" + db.path()}).exit_code, 0);
  auto sql = run_tool({"sql", "--db", db.path(), "select count(*) n from VX_Menu"});
  EXPECT_EQ(sql.exit_code, 0) << sql.err;
  EXPECT_EQ(sql.out.substr(0, 2), "n\n");
  // Objects are numbered in the order they are made: 1 is the connection, and 2 is what RunSQL
  // returned. Reply i answers request i, so script[1] is OpenConn and script[3] is the value of
  // column n.
  auto script = testing::run_script(
      {json{{"create", "Tessela.CConn"}}, json{{"object", 1}, {"call", "OpenConn"}},
       json{{"object", 1}, {"call", "RunSQL"}, {"args", {"select count(*) n from VX_Menu"}}},
       json{{"object", 2}, {"call", "Collect"}, {"args", {"n"}}}},
      db.path());
  ASSERT_EQ(script.size(), 4u);
  EXPECT_EQ(script[1]["result"], true) << script[1];
  EXPECT_TRUE(script[3]["result"].is_number()) << script[3];
  // A string that holds "=" stays a connection string.
  EXPECT_EQ(run_tool({"sql", "--db=" + db.connection_string(), "select 1"}).exit_code, 0);
}

TEST(ToolOptions, SqlAndScriptCreateNoMissingFileUnlessAsked) {
  // TempDb gives a path here with no file behind it yet. The three command lines reach it as a
  // plain path and as a connection string, through both commands.
  test::TempDb db("missing.db");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sql", "--db", db.path(), "select 1"},
        std::vector<std::string>{"script", "--db", db.path()},
        std::vector<std::string>{"sql", "--db", db.connection_string(), "select 1"}}) {
    // The request on stdin is for the script command; the empty stdout checked below shows that it
    // was not answered before the refusal.
    auto r = run_tool(args, "{\"create\":\"Tessela.CConn\"}\n");
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_NE(r.err.find("o banco SQLite " + db.path() + " não existe (--create o cria vazio)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(db.path()));
  }
  // Runs after the refusals, because they need the file to be missing and this creates it.
  EXPECT_EQ(run_tool({"sql", "--create", "--db", db.path(), "create table t (k int)"}).exit_code,
            0);
  EXPECT_TRUE(std::filesystem::exists(db.path()));
  // A second path, so that script --create also starts with no file.
  test::TempDb other("other.db");
  auto r = run_tool({"script", "--create", "--db", other.path()},
                    "{\"create\":\"Tessela.CConn\"}\n{\"object\":1,\"call\":\"OpenConn\"}\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\"result\":true"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(other.path()));
}

TEST(ToolOptions, ProtocolErrorsSpeakPortugueseWithoutTheParsersText) {
  // The first request is a raw text cut off after 11 characters, {"create": and a space, so the
  // parser fails at character 12, where the value should begin. The other two are valid JSON with
  // contents that the protocol refuses.
  auto r =
      testing::run_script({"{\"create\": ", json{{"create", "Tessela.CConn"}, {"web", "sim"}},
                           json{{"object", 1}, {"get", "IsWeb"}, {"args", {{{"$absent", 1}}}}}});
  // Three replies for three requests: a bad line is answered with an error and does not end the
  // run.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["error"]["description"], "Requisição inválida: não é JSON (erro no caractere 12)");
  for (const auto& reply : r) {
    EXPECT_EQ(reply["error"]["number"], 5) << reply;
    // The JSON library's own messages contain "json.exception"; finding it would mean that its
    // English text had leaked into a reply.
    EXPECT_EQ(reply.dump().find("json.exception"), std::string::npos) << reply;
  }
}

}  // namespace
}  // namespace tessela
