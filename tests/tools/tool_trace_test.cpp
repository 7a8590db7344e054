// `tessela sql` over a text of several statements, and the statement trace of `--trace` (or
// TESSELA_TRACE) in `sql` and `script`, on every provider.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/provider_context.h"
#include "support/run_tool.h"
#include "support/temp_db.h"

namespace tessela::testing {
namespace {

using nlohmann::json;

// The trace holds one JSON object per line. A line that does not parse throws and fails the test,
// while a missing file gives an empty list.
std::vector<json> trace_lines(const std::string& file) {
  std::ifstream in(file);
  std::vector<json> out;
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

// Gives the raw text, for failure messages and for the password search, which has to cover every
// field and not just "text".
std::string slurp(const std::string& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The entries whose text holds `part`, in order.
std::vector<json> entries_with(const std::vector<json>& lines, const std::string& part) {
  std::vector<json> out;
  // Tests pick out entries by a table or column name of their own, so their counts do not depend
  // on what else the trace holds. Each entry must have a string "text", or get throws.
  for (const auto& j : lines)
    if (j["text"].get<std::string>().find(part) != std::string::npos) out.push_back(j);
  return out;
}

class ToolTrace : public ::testing::TestWithParam<ProviderContext> {
 protected:
  void SetUp() override {
    // The return leaves SetUp alone. googletest leaves out the test body if SetUp has skipped the
    // test or failed fatally.
    if (!provider_ready(GetParam())) return;
    cs = GetParam().connection_string(dir.path());
    // Without the separator the password would be glued to the last value: "Data Source=x" must
    // become "Data Source=x;PWD=...". back() needs a string that is not empty.
    if (cs.back() != ';') cs += ';';
    cs += "PWD=segredo-do-teste;";  // a password the trace must never show
  }
  test::TempDir dir;
  std::string cs;
};

TEST_P(ToolTrace, SqlRunsEveryStatementInTurnAndTracesEach) {
  const std::string trace = dir.file("trace.jsonl");
  // ";" inside a literal, a quoted name and comments splits nothing.
  ToolResult r =
      run_tool({"sql", "--create", "--db", cs, "--trace", trace,
                "CREATE TABLE tr_t (k INT PRIMARY KEY, \"s;x\" VARCHAR(10)); -- one; two\n"
                "INSERT INTO tr_t VALUES (1, 'a;b'), (2, NULL) /* ; */;\n"
                "SELECT k, ISNULL(\"s;x\", '-') AS s FROM tr_t ORDER BY k;;\n"
                "UPDATE tr_t SET \"s;x\" = 'c' WHERE k = 2;\n"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("tessela sql"), std::string::npos) << r.err;
  // Four results, each parted from the next by a blank line. The second ";" after the SELECT
  // encloses nothing and prints nothing. Row 2 shows "-" because ISNULL replaces its NULL, and
  // column s is 3 wide because of "a;b".
  EXPECT_EQ(r.out,
            "Comando executado (0 linhas alteradas).\n"
            "\n"
            "Comando executado (2 linhas alteradas).\n"
            "\n"
            "k  s\n"
            "-  ---\n"
            "1  a;b\n"
            "2  -\n"
            "(2 linhas)\n"
            "\n"
            "Comando executado (1 linha alterada).\n");
  auto ran = entries_with(trace_lines(trace), "tr_t");
  ASSERT_EQ(ran.size(), 4u) << slurp(trace);
  EXPECT_NE(ran[0]["text"].get<std::string>().find("CREATE TABLE tr_t"), std::string::npos)
      << ran[0];
  // The trace has the statement without its ";" and without the comment that followed it.
  EXPECT_EQ(ran[1]["text"], "INSERT INTO tr_t VALUES (1, 'a;b'), (2, NULL)");
  EXPECT_NE(ran[2]["text"].get<std::string>().find("FROM tr_t ORDER BY k"), std::string::npos);
  EXPECT_EQ(ran[2]["rows"], 2);
  // The number it compares goes to the database as a bound value, shown by its type.
  EXPECT_EQ(ran[3]["text"], "UPDATE tr_t SET \"s;x\" = 'c' WHERE k = ?");
  EXPECT_EQ(ran[3]["params"].dump(), R"([{"length":4,"type":"Long"}])") << ran[3];
  for (const auto& j : ran) {
    EXPECT_EQ(j["outcome"], "ok") << j;
    EXPECT_EQ(j["connection"], ran[0]["connection"]);  // one connection for the whole text
  }

  // The first failure stops the text with its message; what ran before stays done.
  r = run_tool({"sql", "--db", cs, "--trace", trace,
                "INSERT INTO tr_t VALUES (3, 'x'); SELECT * FROM tr_nada; INSERT INTO tr_t "
                "VALUES (4, 'y')"});
  EXPECT_EQ(r.exit_code, 1);
  // The result of the first statement is still printed, although the text as a whole ends with
  // code 1.
  EXPECT_EQ(r.out, "Comando executado (1 linha alterada).\n\n");
  EXPECT_NE(r.err.find("tessela sql: erro "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tr_nada"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(no comando 2 de 3)"), std::string::npos) << r.err;
  auto failed = entries_with(trace_lines(trace), "tr_nada");
  ASSERT_EQ(failed.size(), 1u) << slurp(trace);
  EXPECT_EQ(failed[0]["outcome"], "error");
  EXPECT_NE(failed[0]["number"], 0);
  // The third statement is missing from the trace as well, so it did not reach the database.
  EXPECT_TRUE(entries_with(trace_lines(trace), "(4, 'y')").empty());
  r = run_tool({"sql", "--db", cs, "SELECT COUNT(*) AS n FROM tr_t"});
  // Three rows: k = 1 and 2 from the first text and k = 3 from the failed one. Its insert was not
  // rolled back, and k = 4 was not inserted.
  EXPECT_EQ(r.out, "n\n-\n3\n(1 linha)\n") << r.err;

  // Checked last, so that it covers the successful run and the failed one in the same trace file.
  EXPECT_EQ(slurp(trace).find("segredo-do-teste"), std::string::npos);
}

TEST_P(ToolTrace, ScriptTracesTheStatementsItRan) {
  const std::string trace = dir.file("script.jsonl");
  // Run without --trace, so the script's trace does not contain this statement.
  ASSERT_EQ(run_tool({"sql", "--create", "--db", cs, "CREATE TABLE tr_s (k INT)"}).exit_code, 0);
  // One request per line. The connection becomes object 1 and must be opened before RunSQL uses
  // it.
  const std::string requests =
      json{{"create", "Tessela.CConn"}}.dump() + "\n" +
      json{{"object", 1}, {"call", "OpenConn"}}.dump() + "\n" +
      json{{"object", 1}, {"call", "RunSQL"}, {"args", {"SELECT COUNT(*) AS n FROM tr_s"}}}.dump() +
      "\n";
  ToolResult r = run_tool({"script", "--db", cs, "--trace", trace}, requests);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A failed request shows up as an "error" member in its reply, so the output is searched in
  // addition to checking the exit code.
  EXPECT_EQ(r.out.find("\"error\""), std::string::npos) << r.out;
  auto ran = entries_with(trace_lines(trace), "FROM tr_s");
  ASSERT_EQ(ran.size(), 1u) << slurp(trace);
  EXPECT_EQ(ran[0]["outcome"], "ok");
  // Counts the rows returned, not the value in them: COUNT(*) over the empty table gives one row
  // that holds 0.
  EXPECT_EQ(ran[0]["rows"], 1);
  EXPECT_EQ(slurp(trace).find("segredo-do-teste"), std::string::npos);
}

// Runs each ToolTrace test once per provider, with provider_name forming the last part of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Providers, ToolTrace, ::testing::ValuesIn(providers()), provider_name);

// TESSELA_TRACE stands for --trace; --trace wins over it; a command line the tool refuses
// leaves no trace file.
TEST(ToolTraceOptions, EnvironmentStandsForTheOptionAndUsageErrorsLeaveNoFile) {
  test::TempDir dir;
  const std::string db = dir.file("t.db"), by_env = dir.file("env.jsonl"),
                    by_option = dir.file("option.jsonl");
  // The tools started below inherit the variable from this process. It is removed straight after
  // the three runs, before any check, so that later tests do not trace into this file.
  ASSERT_EQ(setenv("TESSELA_TRACE", by_env.c_str(), 1), 0);
  ToolResult first = run_tool({"sql", "--create", "--db", db, "SELECT 1 AS primeiro"});
  ToolResult second = run_tool({"sql", "--db", db, "--trace=" + by_option, "SELECT 2 AS segundo"});
  // The command line lacks its SQL text, which makes it a usage error although --trace and --db
  // are both well formed.
  ToolResult refused = run_tool({"sql", "--trace", dir.file("none.jsonl"), "--db", db});
  unsetenv("TESSELA_TRACE");
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(entries_with(trace_lines(by_env), "primeiro").size(), 1u) << slurp(by_env);
  // With both given, the statement goes to the option's file alone and not to both files.
  EXPECT_TRUE(entries_with(trace_lines(by_env), "segundo").empty());
  EXPECT_EQ(entries_with(trace_lines(by_option), "segundo").size(), 1u) << slurp(by_option);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.jsonl")));

  ToolResult unwritable =
      run_tool({"sql", "--db", db, "--trace", dir.file("no/such/dir.jsonl"), "SELECT 1"});
  // The command line is well formed, so this is a failure with code 1 and not a usage error. The
  // empty stdout shows that no result was printed without the trace that was asked for.
  EXPECT_EQ(unwritable.exit_code, 1);
  EXPECT_NE(unwritable.err.find("Não foi possível abrir o arquivo de rastreamento"),
            std::string::npos)
      << unwritable.err;
  EXPECT_EQ(unwritable.out, "");
}

}  // namespace
}  // namespace tessela::testing
