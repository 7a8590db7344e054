// The `tessela sql` and `tessela schema` commands, run as the installed tool is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "recordset/schema.h"
#include "support/temp_db.h"

namespace tessela {
namespace {

// A code of -1 means that the command could not be started or did not end by a normal exit.
struct ToolRun {
  int code;
  std::string output;  // stdout and stderr
};

// The command goes through a shell, so callers do their own quoting. Connection strings stand in
// single quotes, because a bare ";" would end the command, and SQL that has quotes of its own
// stands in double quotes.
ToolRun run_tool(const std::string& args) {
  std::string command = std::string(TESSELA_TOOL) + " " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return {-1, ""};
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe is read to its end first; pclose then waits for the command and gives its status.
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(SqlTool, PrintsRowsAsAnAlignedTable) {
  test::TempDb db;
  std::string cs = "'" + db.connection_string() + "'";
  EXPECT_EQ(run_tool("sql --create --db " + cs +
                     " \"CREATE TABLE t (id INT, nome VARCHAR(10), d DATETIME)\"")
                .code,
            0);
  EXPECT_EQ(run_tool("sql --db " + cs +
                     " \"INSERT INTO t VALUES (1, 'ação', '20040305'), (22, NULL, NULL)\"")
                .code,
            0);
  ToolRun r = run_tool("sql --db " + cs + " 'SELECT id, nome, d AS data FROM t ORDER BY id'");
  EXPECT_EQ(r.code, 0);
  // Widths count characters, not bytes: "ação" takes 6 bytes in UTF-8 but fills the 4 columns of
  // "nome" exactly. The date '20040305' is printed day first, and NULL is written out as a word.
  EXPECT_EQ(r.output,
            "id  nome  data\n"
            "--  ----  ----------\n"
            "1   ação  05/03/2004\n"
            "22  NULL  NULL\n"
            "(2 linhas)\n");
}

TEST(SqlTool, ReportsFailuresAndUsage) {
  test::TempDb db;
  // The closing single quote comes after the password, so the shell passes the whole connection
  // string as one argument.
  ToolRun r = run_tool("sql --create --db '" + db.connection_string() +
                       ";PWD=segredo' 'SELECT * FROM nada'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("-2147217865 - no such table: nada"), std::string::npos) << r.output;
  // Without --db the command line itself is wrong, which gives 2; a statement that the database
  // refuses gives 1.
  EXPECT_EQ(run_tool("sql 'SELECT 1'").code, 2);
  for (const char* command : {"sql", "schema"}) {
    ToolRun help = run_tool(std::string(command) + " --help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.output.find("--db BANCO"), std::string::npos);
  }
}

// A trigger's body and a transaction's statements are split where the database splits them;
// --native runs the engine's own text (a trigger) as written.
TEST(SqlTool, SplitsATextWhereItsStatementsEnd) {
  test::TempDb db;
  std::string cs = "'" + db.connection_string() + "'";
  // Neither the ";" inside the trigger's body nor the END of its CASE may end the statement. The
  // rows show that the trigger ran: for k = 1 the test 1 > 1 fails and n becomes 1, for k = 5 it
  // holds and n becomes 2, and the join finds both keys in log.
  ToolRun r =
      run_tool("sql --create --native --db " + cs +
               " \"CREATE TABLE t (k INT, n INT); CREATE TABLE log (k INT);\n"
               "CREATE TRIGGER t_log AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.k); "
               "UPDATE t SET n = CASE WHEN new.k > 1 THEN 2 ELSE 1 END WHERE k = new.k; END;\n"
               "BEGIN TRANSACTION; INSERT INTO t (k) VALUES (1), (5); COMMIT;\n"
               "SELECT t.k, n FROM t JOIN log ON log.k = t.k ORDER BY t.k\"");
  EXPECT_EQ(r.code, 0) << r.output;
  // The table is searched for rather than compared with the whole output, since the earlier
  // statements of the text report their results too.
  EXPECT_NE(r.output.find("k  n\n"
                          "-  -\n"
                          "1  1\n"
                          "5  2\n"
                          "(2 linhas)\n"),
            std::string::npos)
      << r.output;
  // Without --native the same trigger is refused by name, nothing run.
  r = run_tool("sql --db " + cs + " 'CREATE TRIGGER t_x AFTER INSERT ON t BEGIN SELECT 1; END'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("tessela sql: erro -2147217900 - CREATE TRIGGER não é suportado no "
                          "SQLite"),
            std::string::npos)
      << r.output;
  // A text of comments and ";" holds no statement.
  r = run_tool("sql --db " + cs + " ' ; -- nada'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("tessela sql: erro -2147217900 - O comando SQL está vazio"),
            std::string::npos)
      << r.output;
}

TEST(SchemaTool, CreatesTheSchemaOnceAndTheMenuTableIsThere) {
  // Whether the SQLite script is among the library's schema scripts decides what is expected:
  // without it the command must fail and name the script, and the test ends there.
  bool have_script = false;
  for (const auto& [name, body] : schema_data::scripts())
    have_script = have_script || name == "sqlite.sql";
  test::TempDb db;
  std::string cs = "'" + db.connection_string() + "'";
  ToolRun first = run_tool("schema --db " + cs);
  if (!have_script) {
    EXPECT_EQ(first.code, 1);
    EXPECT_NE(first.output.find("sqlite.sql"), std::string::npos);
    return;
  }
  EXPECT_EQ(first.code, 0) << first.output;
  // A second run over the existing schema must succeed as well.
  EXPECT_EQ(run_tool("schema --db " + cs).code, 0);
  ToolRun count = run_tool("sql --db " + cs + " 'select count(*) n from VX_Menu'");
  EXPECT_EQ(count.code, 0) << count.output;
  // The header line is enough to prove that the table exists; the number of menu rows is left
  // open.
  EXPECT_EQ(count.output.substr(0, 2), "n\n");
}

}  // namespace
}  // namespace tessela
