// The parsed dialect layer: SQL Server text read into a tree and written for SQLite and
// PostgreSQL, refusals by name, and the generated text run on every provider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/failure.h"
#include "recordset/dialects/parser.h"
#include "recordset/dialects/translate.h"
#include "recordset/fixture.h"
#include "recordset/providers/provider.h"
#include "support/provider_context.h"
#include "support/temp_db.h"

namespace tessela::rs::dialect {
namespace {

struct Pair {
  const char* in;
  const char* out;
};

void expect_pairs(Target target, std::initializer_list<Pair> pairs) {
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.in);
    try {
      EXPECT_EQ(translate_uncached(p.in, target), p.out);
    } catch (const Failure& f) {
      ADD_FAILURE() << f.description();
    }
  }
}

std::string refusal(std::string_view sql, Target target) {
  try {
    std::string out = translate(sql, target);
    return "accepted: " + out;
  } catch (const Failure& f) {
    if (f.number() != -2147217900) return "number " + std::to_string(f.number());
    return f.description();
  }
}

TEST(DialectParser, StatementsMarkersAndNames) {
  Script s = parse(
      "select [Nome], \"CODIGO\" from dbo.item -- comment ?\n where a = ? and b in (?, ?);; "
      "UPDATE t SET x = ? /* ? */ SELECT 1");
  ASSERT_EQ(s.statements.size(), 3u);
  EXPECT_EQ(s.markers, 4);
  const Select& sel = *s.statements[0].query->select;
  ASSERT_EQ(sel.items.size(), 2u);
  EXPECT_TRUE(sel.items[0].expr->names[0].quoted);
  EXPECT_EQ(sel.items[1].expr->names[0].text, "CODIGO");
  EXPECT_EQ(s.statements[1].kind, Statement::Kind::kUpdate);
}

TEST(DialectParser, NestingBeyondTheLimitIsRefusedNotOverflowed) {
  const std::string deep = "SELECT " + std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_EQ(refusal(deep, Target::kSqlite),
            "Um comando aninhado a mais de 200 níveis não é suportado no SQLite");
  EXPECT_EQ(translate("SELECT ((ISNULL(a, b)))", Target::kSqlite), "SELECT ifnull(a, b)");
}

TEST(DialectSqliteText, Forms) {
  expect_pairs(
      Target::kSqlite,
      {
          {"select rEscopo,ORDEM from vx_menu where id = 5",
           "SELECT rEscopo, ORDEM FROM vx_menu WHERE id = 5"},
          {"SELECT 'it''s TOP 5', [LEN] FROM dbo.t /* x */",
           "SELECT 'it''s TOP 5', \"LEN\" FROM t"},
          {"SELECT TOP 5 * FROM t WITH (NOLOCK) ORDER BY a", "SELECT * FROM t ORDER BY a LIMIT 5"},
          {"select distinct top (3) a from t (nolock) x", "SELECT DISTINCT a FROM t AS x LIMIT 3"},
          {"SELECT TOP (?) a FROM t", "SELECT a FROM t LIMIT ?"},
          {"SELECT a FROM t WHERE b IN (SELECT TOP 1 b FROM u ORDER BY c) AND d = 1",
           "SELECT a FROM t WHERE b IN (SELECT b FROM u ORDER BY c LIMIT 1) AND d = 1"},
          {"SELECT TOP 1 a FROM t UNION ALL SELECT b FROM u",
           "SELECT * FROM (SELECT a FROM t LIMIT 1) AS tessela_part UNION ALL SELECT b FROM u"},
          {"SELECT a FROM t ORDER BY a OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
           "SELECT a FROM t ORDER BY a LIMIT ?, ?"},
          {"SELECT a FROM t ORDER BY 1 OFFSET 10 ROWS", "SELECT a FROM t ORDER BY 1 LIMIT 10, -1"},
          {"SELECT RIGHT(x, 2), CHARINDEX('a', x), CHARINDEX('a', x, 3), REPLICATE('0', 3)",
           "SELECT tessela_right(x, 2), tessela_charindex('a', x), tessela_charindex('a', x, 3), "
           "tessela_replicate('0', 3)"},
          {"SELECT YEAR(d), MONTH(d), DAY(d), DATEPART(hh, d)",
           "SELECT tessela_datepart('year', d), tessela_datepart('month', d), "
           "tessela_datepart('day', d), tessela_datepart('hour', d)"},
          {"SELECT DATEADD(day, -1, GETDATE()), DATEDIFF(mm, a, b)",
           "SELECT tessela_dateadd('day', -1, tessela_getdate()), tessela_datediff('month', a, b)"},
          {"SELECT SCOPE_IDENTITY(), @@IDENTITY, IDENT_CURRENT('dbo.item')",
           "SELECT last_insert_rowid(), last_insert_rowid(), (SELECT max(rowid) FROM item)"},
          {"SELECT CAST(x AS VARCHAR(5)), CONVERT(INT, y), CONVERT(CHAR(10), d, 103)",
           "SELECT tessela_char(x, 5), tessela_int(y), tessela_char(d, 10, 103)"},
          {"SELECT nome + ' ' + sobrenome AS n, a + b, (a + 1) * 2 FROM p",
           "SELECT nome || ' ' || sobrenome AS n, a + b, (a + 1) * 2 FROM p"},
          {"SELECT 'a' + (b + c), x - (y - z), NOT (a = 1 OR b = 2) AND c = 3",
           "SELECT 'a' || (b + c), x - (y - z), NOT (a = 1 OR b = 2) AND c = 3"},
          {"SELECT * FROM t WHERE d >= { d '2004-03-05' } AND n = N'João' AND x !< 2",
           "SELECT * FROM t WHERE d >= '2004-03-05 00:00:00' AND n = 'João' AND x >= 2"},
          {"SELECT {fn UCASE(x)}, COUNT(*), COUNT(DISTINCT a) FROM t",
           "SELECT upper(x), count(*), count(DISTINCT a) FROM t"},
          {"set language portuguese; SELECT 1", "SELECT 1 WHERE 1 = 0; SELECT 1"},
          {"SELECT 1 WHERE x LIKE '%[^0-9]%' OR y NOT LIKE 'a%'",
           "SELECT 1 WHERE x GLOB '*[^0-9]*' OR y NOT LIKE 'a%'"},
          {"WITH c (n) AS (SELECT 1) SELECT n FROM c", "WITH c (n) AS (SELECT 1) SELECT n FROM c"},
          {"SELECT a, ROW_NUMBER() OVER (PARTITION BY b ORDER BY c DESC) AS r FROM t",
           "SELECT a, row_number() OVER (PARTITION BY b ORDER BY c DESC) AS r FROM t"},
          {"SELECT Total = SUM(v), 'Média' = AVG(v) FROM t GROUP BY k HAVING COUNT(*) > 1",
           "SELECT sum(v) AS Total, avg(v) AS \"Média\" FROM t GROUP BY k HAVING count(*) > 1"},
          {"UPDATE a SET a.v = b.v FROM t a INNER JOIN u b ON b.id = a.id WHERE b.k = ?",
           "UPDATE t AS a SET v = b.v FROM u AS b WHERE b.id = a.id AND b.k = ?"},
          {"UPDATE t SET n += 1 WHERE id = 3", "UPDATE t SET n = n + 1 WHERE id = 3"},
          {"INSERT INTO #tmp (a) SELECT x FROM t", "INSERT INTO \"#tmp\" (a) SELECT x FROM t"},
          {"CREATE TABLE #tmp (id INT IDENTITY(1,1) PRIMARY KEY, nome NVARCHAR(50) NOT NULL, "
           "obs VARCHAR(MAX), v DECIMAL(10, 2) DEFAULT 0)",
           "CREATE TEMP TABLE \"#tmp\" (id INTEGER PRIMARY KEY AUTOINCREMENT, nome NVARCHAR(50) "
           "NOT NULL, obs TEXT, v DECIMAL(10, 2) DEFAULT (0))"},
          {"BEGIN TRAN; COMMIT TRANSACTION; ROLLBACK", "BEGIN IMMEDIATE; COMMIT; ROLLBACK"},
          {"DROP TABLE IF EXISTS dbo.t, u; DROP INDEX t.ix",
           "DROP TABLE IF EXISTS t, u; DROP INDEX ix"},
          {"TRUNCATE TABLE t", "DELETE FROM t"},
      });
}

TEST(DialectPostgresqlText, Forms) {
  expect_pairs(
      Target::kPostgresql,
      {
          {"select [Nome], \"CODIGO\" AS [Código] from dbo.[Item]",
           "SELECT \"nome\", \"codigo\" AS \"Código\" FROM \"item\""},
          {"SELECT TOP 3 a FROM t WITH (NOLOCK, ROWLOCK) ORDER BY a",
           "SELECT a FROM t ORDER BY a LIMIT 3"},
          {"SELECT TOP 2 WITH TIES a FROM t ORDER BY a",
           "SELECT a FROM t ORDER BY a FETCH FIRST (2) ROWS WITH TIES"},
          {"SELECT a FROM t ORDER BY a OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
           "SELECT a FROM t ORDER BY a OFFSET (?) ROWS FETCH NEXT (?) ROWS ONLY"},
          {"SELECT ISNULL(a, 0), LEN(b), RIGHT(x, 2), CHARINDEX('a', x), REPLICATE('0', 3)",
           "SELECT COALESCE(a, 0), length(rtrim(CAST(b AS text))), right(x, 2), "
           "position('a' IN x), repeat('0', 3)"},
          {"SELECT YEAR(d), DATEPART(MM, d)",
           "SELECT CAST(EXTRACT(year FROM CAST(d AS timestamp)) AS integer), "
           "CAST(EXTRACT(month FROM CAST(d AS timestamp)) AS integer)"},
          {"SELECT DATEADD(month, ?, d)",
           "SELECT (CAST(trunc(?) AS integer) * INTERVAL '1 month' + CAST(d AS timestamp(0)))"},
          {"UPDATE t SET d = GETDATE() WHERE id = SCOPE_IDENTITY()",
           "UPDATE t SET d = COALESCE(CAST(NULLIF(current_setting('tessela.now', true), '') AS "
           "timestamp(0)), LOCALTIMESTAMP(0)) WHERE id = lastval()"},
          {"SELECT * FROM t WHERE d = { d '2004-03-05' } AND n = N'x'",
           "SELECT * FROM t WHERE d = CAST('2004-03-05 00:00:00' AS timestamp(0)) AND n = 'x'"},
          {"SELECT 1 WHERE x LIKE '[a-c]%'", "SELECT 1 WHERE x ~ '^[a-c].*$'"},
          {"EXEC atualoid", "CALL atualoid()"},
          {"CREATE TABLE t (id INT IDENTITY PRIMARY KEY, d DATETIME, m MONEY, b BIT)",
           "CREATE TABLE t (id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, d "
           "timestamp(0), m numeric(19,4), b smallint)"},
          {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED",
           "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED"},
      });
}

// Each construct the layer does not carry fails with -2147217900 and its name.
TEST(DialectRefusals, NamedWithTheConstructAndTheEngine) {
  struct Case {
    const char* sql;
    const char* sqlite;  // the construct as the message names it; "" when carried
    const char* postgresql;
  };
  const Case cases[] = {
      {"SELECT TOP 10 PERCENT a FROM t", "TOP ... PERCENT", "TOP ... PERCENT"},
      {"SELECT TOP 1 WITH TIES a FROM t ORDER BY a", "TOP ... WITH TIES", ""},
      {"SELECT SOUNDEX(a) FROM t", "SOUNDEX()", "SOUNDEX()"},
      {"SELECT CHARINDEX('a', x, 2)", "", "CHARINDEX com 3 argumento(s)"},
      {"SELECT a FROM t CROSS APPLY f(a)", "CROSS APPLY", "CROSS APPLY"},
      {"SELECT a INTO #x FROM t", "SELECT ... INTO", "SELECT ... INTO"},
      {"DECLARE @x INT", "O comando DECLARE", "O comando DECLARE"},
      {"MERGE t USING u ON 1 = 1", "O comando MERGE", "O comando MERGE"},
      {"SELECT a FROM t FOR XML AUTO", "SELECT ... FOR XML", "SELECT ... FOR XML"},
      {"SELECT a FROM t OPTION (RECOMPILE)", "OPTION (...)", "OPTION (...)"},
      {"SELECT a COLLATE Latin1_General_CI_AS FROM t", "COLLATE", "COLLATE"},
      {"EXEC atualoid", "EXEC de procedimento armazenado", ""},
      {"SET LANGUAGE us_english", "SET LANGUAGE US_ENGLISH", "SET LANGUAGE US_ENGLISH"},
      {"SET DATEFORMAT mdy", "SET DATEFORMAT MDY", "SET DATEFORMAT MDY"},
      {"SELECT @@VERSION", "@@VERSION", "@@VERSION"},
      {"SELECT { t '10:20:30' }", "{ t '...' }", ""},
      {"SELECT { d '2004-02-30' }", "{ d '2004-02-30' }, que não é uma data válida,",
       "{ d '2004-02-30' }, que não é uma data válida,"},
      {"SELECT DATEPART(WK, d)", "DATEPART(WK, ...)", "DATEPART(WK, ...)"},
      // A style that is a number but no whole one (the engine's number reader used to throw).
      {"SELECT CONVERT(DATETIME, x, .103)", "CONVERT com estilo que não é um número inteiro",
       "CONVERT com estilo que não é um número inteiro"},
      {"SELECT CONVERT(CHAR(10), x, 1e3)", "CONVERT com estilo que não é um número inteiro",
       "CONVERT com estilo que não é um número inteiro"},
      {"SELECT a FROM t WHERE a = ANY (SELECT b FROM u)", "= ANY (...)", ""},
      {"SELECT a FROM otherdb.dbo.t", "O nome de tabela com banco de dados (otherdb)",
       "O nome de tabela com banco de dados (otherdb)"},
      {"SELECT a FROM vendas.t", "O esquema vendas", "O esquema vendas"},
      {"SELECT dbo.f(a) FROM t", "dbo.f()", "dbo.f()"},
      {"ALTER TABLE t ALTER COLUMN a INT", "ALTER TABLE ... ALTER COLUMN", ""},
      {"SELECT a ^ b FROM t", "O operador ^ (ou exclusivo)", "O operador ^ (ou exclusivo)"},
      {"SELECT TOP (?) a FROM t WHERE b = ?", "O marcador ? fora de ordem",
       "O marcador ? fora de ordem"},
      {"SELECT a FROM t WHERE", "Um comando incompleto", "Um comando incompleto"},
      {"SELECT 'aberto", "Um texto entre aspas sem fim", "Um texto entre aspas sem fim"},
      {"selec y", "O comando SELEC", "O comando SELEC"},
      {"SELECT a FROM t GO", "O texto perto de \"GO\"", "O texto perto de \"GO\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    for (Target target : {Target::kSqlite, Target::kPostgresql}) {
      const std::string construct = target == Target::kSqlite ? c.sqlite : c.postgresql;
      const std::string got = refusal(c.sql, target);
      if (construct.empty()) {
        EXPECT_EQ(got.rfind("accepted: ", 0), 0u) << got;
      } else {
        EXPECT_EQ(got, construct + " não é suportado no " +
                           (target == Target::kSqlite ? "SQLite" : "PostgreSQL"));
      }
    }
  }
}

TEST(DialectCache, RepeatedTextGivesTheSameTextAndRefusalsStayRefused) {
  const std::string sql = "SELECT TOP 1 ISNULL(a, 0) FROM t";
  const std::string first = translate(sql, Target::kSqlite);
  EXPECT_EQ(translate(sql, Target::kSqlite), first);
  EXPECT_NE(translate(sql, Target::kPostgresql), first);  // per engine
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(refusal("SELECT TOP 5 PERCENT a FROM t", Target::kSqlite),
              "TOP ... PERCENT não é suportado no SQLite");
}

// ---- The generated text run on every provider: each SQL Server SELECT's answer, read back
// through a temporary table made natively from the generated text.

using tessela::testing::provider_name;
using tessela::testing::provider_ready;
using tessela::testing::ProviderContext;
using tessela::testing::providers;

class DialectRun : public ::testing::TestWithParam<ProviderContext> {
 protected:
  void SetUp() override {
    if (!provider_ready(GetParam())) GTEST_SKIP();
    conn = testing::open_connection(GetParam().connection_string(dir.path()));
    target = conn->provider().engine() == "postgresql" ? Target::kPostgresql : Target::kSqlite;
    for (const char* s : {"CREATE TABLE dlt (id INT PRIMARY KEY, nome VARCHAR(20), "
                          "d DATETIME, v INT)",
                          "INSERT INTO dlt VALUES (1, 'Ana', {ts '2024-01-31 10:20:30'}, 5)",
                          "INSERT INTO dlt VALUES (2, 'Bruno', {ts '2024-03-01 00:00:00'}, 7)",
                          "INSERT INTO dlt VALUES (3, 'Carla', {ts '2023-12-31 23:59:59'}, 9)",
                          "CREATE TABLE dlu (id INT PRIMARY KEY, w INT)",
                          "INSERT INTO dlu VALUES (1, 50)", "INSERT INTO dlu VALUES (3, 90)"})
      conn->execute_native(translate(s, target));
  }

  // The first column of the first row, as text ("NULL", "" without rows).
  std::string value(const std::string& sql_server_select) {
    conn->execute_native("DROP TABLE IF EXISTS dlr");
    conn->execute_native("CREATE TEMP TABLE dlr AS " + translate(sql_server_select, target));
    auto rs = testing::open_set(conn, "SELECT * FROM dlr");
    if (rs->IsEOF()) return "";
    Variant v = rs->Value(0);
    return v.is_null() ? "NULL" : v.to_string();
  }

  test::TempDir dir;
  Ref<Connection> conn;
  Target target = Target::kSqlite;
};

TEST_P(DialectRun, AnswersAsSqlServer) {
  const Pair cases[] = {
      {"SELECT RIGHT('abcdef', 2) AS v", "ef"},
      {"SELECT RIGHT('ação', 3) AS v", "ção"},
      {"SELECT CHARINDEX('c', 'abcabc') AS v", "3"},
      {"SELECT CHARINDEX('z', 'abc') AS v", "0"},
      {"SELECT REPLICATE('ab', 3) AS v", "ababab"},
      {"SELECT YEAR(d) * 100 + MONTH(d) AS v FROM dlt WHERE id = 1", "202401"},
      {"SELECT DAY(d) AS v FROM dlt WHERE id = 3", "31"},
      {"SELECT CONVERT(CHAR(10), DATEADD(month, 1, d), 103) AS v FROM dlt WHERE id = 1",
       "29/02/2024"},
      {"SELECT CONVERT(CHAR(10), DATEADD(day, -1, d), 103) AS v FROM dlt WHERE id = 2",
       "29/02/2024"},
      {"SELECT CONVERT(VARCHAR(8), DATEADD(hour, 1, d), 108) AS v FROM dlt WHERE id = 3",
       "00:59:59"},
      {"SELECT DATEDIFF(day, a.d, b.d) AS v FROM dlt a, dlt b WHERE a.id = 3 AND b.id = 2", "61"},
      {"SELECT DATEDIFF(year, a.d, b.d) AS v FROM dlt a, dlt b WHERE a.id = 3 AND b.id = 1", "1"},
      {"SELECT DATEDIFF(month, a.d, b.d) AS v FROM dlt a, dlt b WHERE a.id = 1 AND b.id = 3", "-1"},
      {"SELECT DATEDIFF(hour, a.d, b.d) AS v FROM dlt a, dlt b WHERE a.id = 3 AND b.id = 1", "731"},
      {"SELECT DATEDIFF(week, '2024-03-02', '2024-03-03') AS v", "1"},
      {"SELECT TOP 1 nome AS v FROM dbo.dlt WITH (NOLOCK) ORDER BY v DESC", "Carla"},
      {"SELECT nome AS v FROM dlt ORDER BY id OFFSET 1 ROWS FETCH NEXT 1 ROWS ONLY", "Bruno"},
      {"SELECT COUNT(*) AS v FROM (SELECT TOP 1 id FROM dlt UNION ALL SELECT id FROM dlu) x", "3"},
      {"SELECT [NOME] + '/' + \"Nome\" AS v FROM [DLT] WHERE [Id] = 2", "Bruno/Bruno"},
      {"SELECT SUM(v) AS v FROM dlt WHERE d >= { d '2024-01-01' }", "12"},
      {"SELECT IIF(v > 6, 'alto', 'baixo') AS v FROM dlt WHERE id = 1", "baixo"},
  };
  for (const Pair& p : cases) {
    SCOPED_TRACE(p.in);
    try {
      EXPECT_EQ(value(p.in), p.out);
    } catch (const Failure& f) {
      ADD_FAILURE() << f.description() << "\n" << translate_uncached(p.in, target);
    }
  }
}

TEST_P(DialectRun, UpdateFromJoinChangesEachTargetRowOnce) {
  conn->execute_native(translate(
      "UPDATE t SET t.v = u.w + t.v FROM dlt t INNER JOIN dlu u ON u.id = t.id WHERE u.w > 10",
      target));
  EXPECT_EQ(value("SELECT SUM(v) AS v FROM dlt"), "161");  // 55 + 7 + 99
}

INSTANTIATE_TEST_SUITE_P(Providers, DialectRun, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::rs::dialect
