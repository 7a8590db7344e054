// The rewrite path's text for each engine, before and after, and the SQLite helpers it calls
// run on a real database.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "conn/cconn.h"
#include "core/date.h"
#include "core/failure.h"
#include "recordset/dialects/sqlite_functions.h"
#include "recordset/dialects/translate.h"
#include "support/provider_context.h"

namespace tessela::rs {
namespace {

using dialect::Target;

// Shared by two kinds of check. expect_pairs() compares out with translated text, while
// expect_values() runs the translation and compares out with the first column of the first row, so
// there out may be a value, "NULL" or a prefixed error.
struct Pair {
  const char* in;
  const char* out;  // the engine's text, or the refusal's message
};

// Turns a refusal into an ordinary string, so one table can hold accepted and refused statements
// side by side. Only Failure is caught; another exception type leaves the function and fails the
// test.
std::string written(std::string_view sql, Target target) {
  try {
    return dialect::translate(sql, target);
  } catch (const Failure& f) {
    // A refusal must carry the syntax error number as well as its message. EXPECT does not return,
    // so the message still reaches the caller and is compared too.
    EXPECT_EQ(f.number(), dberr::kSyntax) << sql;
    return f.description();
  }
}

void expect_pairs(Target target, std::initializer_list<Pair> pairs) {
  for (const Pair& p : pairs) {
    // The trace names the statement in a failure report, and EXPECT lets the remaining pairs run
    // after one of them differs.
    SCOPED_TRACE(p.in);
    EXPECT_EQ(written(p.in, target), p.out);
  }
}

// ---- SQLite: text before and after.

TEST(DialectSqlite, LiteralsQuotedNamesAndCommentsAreNeverRewritten) {
  // Keywords come out in upper case with one space between tokens, and comments are dropped. The
  // doubled quote in 'it''s TOP 5 GETDATE()' does not end the literal, so TOP and GETDATE inside
  // it stay text. A bracketed name becomes a double-quoted one, and len or getdate without a
  // parenthesis after it is a plain column name.
  expect_pairs(
      Target::kSqlite,
      {
          {"select rEscopo,ORDEM from vx_menu where id = 5",
           "SELECT rEscopo, ORDEM FROM vx_menu WHERE id = 5"},
          {"", ""},
          {"SELECT 'ISNULL(x, 1)', 'LEN(a)' FROM t", "SELECT 'ISNULL(x, 1)', 'LEN(a)' FROM t"},
          {"SELECT 'it''s TOP 5 GETDATE()' FROM t", "SELECT 'it''s TOP 5 GETDATE()' FROM t"},
          {"SELECT \"ISNULL\", [LEN], [TOP] FROM t", "SELECT \"ISNULL\", \"LEN\", \"TOP\" FROM t"},
          {"SELECT a -- ISNULL(b, c) + 'x'\nFROM t /* SELECT TOP 5 { d '2004-01-01' } */",
           "SELECT a FROM t"},
          {"SELECT t.len, len, getdate FROM t", "SELECT t.len, len, getdate FROM t"},
          // What is not whole is refused, never passed on.
          {"SELECT `GETDATE`() FROM t", "O nome entre crases `GETDATE` não é suportado no SQLite"},
          {"SELECT 'unterminated ISNULL(",
           "Um texto entre aspas sem fim não é suportado no SQLite"},
          {"SELECT ISNULL(a, b", "Um comando incompleto não é suportado no SQLite"},
      });
}

// The nesting is 100,000 levels against a limit of 200, so the depth has to be checked on the way
// down. A recursive reader that went to the bottom first could exhaust the stack and end the whole
// test process instead of returning a message.
TEST(DialectSqlite, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  const std::string deep =
      "SELECT " + std::string(100000, '(') + "ISNULL(a, b)" + std::string(100000, ')');
  EXPECT_EQ(written(deep, Target::kSqlite),
            "Um comando aninhado a mais de 200 níveis não é suportado no SQLite");
  // Shallow nesting still passes, and parentheses that change nothing are left out of the written
  // text.
  EXPECT_EQ(written("SELECT ((ISNULL(a, b)))", Target::kSqlite), "SELECT ifnull(a, b)");
}

// LEN drops trailing blanks before it counts, hence the rtrim inside length. SQLite's
// last_insert_rowid() is 0 on a connection that has inserted nothing, and NULLIF turns that 0 into
// NULL. LEFT(x, 3) is written as a substring from position 1, so both share one helper. Several
// spellings of a date part, such as YY and yyyy, end in the same name.
TEST(DialectSqlite, FunctionForms) {
  expect_pairs(
      Target::kSqlite,
      {
          {"SELECT ISNULL(a, 0) FROM t", "SELECT ifnull(a, 0) FROM t"},
          {"select isnull ( a,b ) from t", "SELECT ifnull(a, b) FROM t"},
          {"SELECT LEN(nome) FROM item", "SELECT length(rtrim(nome, ' ')) FROM item"},
          {"UPDATE t SET d = GETDATE()", "UPDATE t SET d = tessela_getdate()"},
          {"select @@identity ID_OP", "SELECT NULLIF(last_insert_rowid(), 0) AS ID_OP"},
          // SCOPE_IDENTITY()'s scope is the text: NULL before an INSERT of its own.
          {"SELECT SCOPE_IDENTITY()", "SELECT NULL"},
          {"INSERT INTO t (a) VALUES (1); SELECT SCOPE_IDENTITY()",
           "INSERT INTO t (a) VALUES (1); SELECT NULLIF(last_insert_rowid(), 0)"},
          {"SELECT SUBSTRING(x, 2, 3)", "SELECT tessela_substring(x, 2, 3)"},
          {"SELECT LEFT(x, 3)", "SELECT tessela_substring(x, 1, 3)"},
          {"SELECT SPACE(4)", "SELECT tessela_space(4)"},
          {"SELECT DATEPART(HH, d), DATEPART(dd,d), DATEPART(MM, d), DATEPART(YY, d), "
           "DATEPART(yyyy, d)",
           "SELECT tessela_datepart('hour', d), tessela_datepart('day', d), "
           "tessela_datepart('month', d), "
           "tessela_datepart('year', d), tessela_datepart('year', d)"},
          {"SELECT a /* note */ FROM t WHERE ISNULL(b /* inner */, 1) = 1",
           "SELECT a FROM t WHERE ifnull(b, 1) = 1"},
          // Not the forms: a wrong argument count or an unknown part is refused by name.
          {"SELECT ISNULL(a)", "ISNULL com 1 argumento(s) não é suportado no SQLite"},
          {"SELECT DATEPART(WK, ISNULL(d, 1))", "DATEPART(WK, ...) não é suportado no SQLite"},
      });
}

// The arguments of tessela_char are the value, the length, the style and a 1 for the fixed-width
// CHAR. A VARCHAR without a length gets 30 and MAX gets -1. CHAR(10) without a style still writes
// style 0, because the 1 after it needs its place. Nested conversions are translated as well, so
// the inner CHAR(10) of GETDATE() becomes the argument of tessela_datetime.
TEST(DialectSqlite, ConvertForms) {
  expect_pairs(
      Target::kSqlite,
      {
          {"SELECT CONVERT(INTEGER, x), CONVERT(int,x), CONVERT(SMALLINT, x), CONVERT(BIGINT, x)",
           "SELECT tessela_int(x), tessela_int(x), tessela_smallint(x), tessela_bigint(x)"},
          {"SELECT CONVERT(FLOAT, x), CONVERT(REAL, x), CONVERT(MONEY, x)",
           "SELECT tessela_float(x), tessela_real(x), tessela_money(x)"},
          {"SELECT CONVERT(INTEGER, ISNULL(x, 0))", "SELECT tessela_int(ifnull(x, 0))"},
          {"SELECT CONVERT(DATETIME, x, 103), CONVERT(DATETIME(10), x, 103), CONVERT(datetime, x)",
           "SELECT tessela_datetime(x), tessela_datetime(x), tessela_datetime(x)"},
          {"SELECT CONVERT(CHAR(10), d, 103), CONVERT(VARCHAR(5), x), CONVERT(VARCHAR, x), "
           "CONVERT(NVARCHAR(MAX), x)",
           "SELECT tessela_char(d, 10, 103, 1), tessela_char(x, 5), tessela_char(x, 30), "
           "tessela_char(x, -1)"},
          {"SELECT CONVERT(DATETIME,CONVERT(CHAR(10),GETDATE()),103)",
           "SELECT tessela_datetime(tessela_char(tessela_getdate(), 10, 0, 1))"},
          {"SELECT ISNULL(MAX(CONVERT(INTEGER, SUBSTRING(descricao, 7, LEN(descricao)))) + 1, 1) "
           "nNumOrd "
           "FROM chaveunica WHERE descricao LIKE ?",
           "SELECT ifnull(max(tessela_int(tessela_substring(descricao, 7, length(rtrim(descricao, "
           "' '))))) + 1, 1) "
           "AS nNumOrd FROM chaveunica WHERE tessela_like(descricao, ?)"},
          {"SELECT CONVERT(DECIMAL(10,2), ISNULL(x,0))",
           "SELECT round(tessela_float(ifnull(x, 0)), 2)"},
          // Unsupported styles are refused by name.
          {"SELECT CONVERT(CHAR(10), d, 999)", "CONVERT(CHAR, ..., 999) não é suportado no SQLite"},
          {"SELECT CONVERT(INT, x, 103)", "CONVERT(INT, ..., 103) não é suportado no SQLite"},
      });
}

// LIMIT goes to the end of the SELECT that held the TOP, inside its own parentheses or before its
// own semicolon. In a UNION, a LIMIT at the end would cut the combined rows, so the limited half
// is wrapped in a subquery. TOP (?) ahead of another marker is refused because moving it to the
// end would swap the order in which the two values are bound.
TEST(DialectSqlite, TopBecomesLimitAtTheEndOfItsSelect) {
  expect_pairs(
      Target::kSqlite,
      {
          {"SELECT TOP 5 * FROM t ORDER BY a", "SELECT * FROM t ORDER BY a LIMIT 5"},
          {"select distinct top (3) a from t", "SELECT DISTINCT a FROM t LIMIT 3"},
          {"SELECT a FROM t WHERE b IN (SELECT TOP 1 b FROM u ORDER BY c) AND d = 1",
           "SELECT a FROM t WHERE b IN (SELECT b FROM u ORDER BY c LIMIT 1) AND d = 1"},
          {"SELECT TOP 1 a FROM t -- first\n", "SELECT a FROM t LIMIT 1"},
          {"SELECT TOP 1 a FROM t; SELECT TOP 2 b FROM u;",
           "SELECT a FROM t LIMIT 1; SELECT b FROM u LIMIT 2"},
          {"SELECT TOP 2 a, (SELECT TOP 1 x FROM u) FROM t",
           "SELECT a, (SELECT x FROM u LIMIT 1) FROM t LIMIT 2"},
          {"SELECT TOP 1 a FROM t UNION SELECT b FROM u",
           "SELECT * FROM (SELECT a FROM t LIMIT 1) AS tessela_part UNION SELECT b FROM u"},
          // Refused rather than run with another meaning.
          {"SELECT TOP 10 PERCENT a FROM t", "TOP ... PERCENT não é suportado no SQLite"},
          {"SELECT TOP (?) a FROM t WHERE b = ?",
           "O marcador ? fora de ordem não é suportado no SQLite"},
          {"SELECT top FROM t", "O texto perto de \"FROM\" não é suportado no SQLite"},
      });
}

// A { d } escape is widened to midnight and a { ts } escape loses its fraction, so both have the
// same width and compare correctly as text. The date is checked during translation, which is why
// 30 February is refused by name. SET LANGUAGE becomes a query without rows, while a column called
// language in an UPDATE is left alone.
TEST(DialectSqlite, EscapesSessionStatementsAndNationalLiterals) {
  expect_pairs(Target::kSqlite,
               {
                   {"SELECT * FROM t WHERE d >= { d '2004-03-05' }",
                    "SELECT * FROM t WHERE d >= '2004-03-05 00:00:00'"},
                   {"SELECT {ts '2004-03-05 10:20:30'}, { ts '2004-03-05 10:20:30.123' }",
                    "SELECT '2004-03-05 10:20:30', '2004-03-05 10:20:30'"},
                   {"SELECT {fn UCASE(x)}", "SELECT tessela_upper(x)"},
                   {"SELECT { d '05/03/2004' }",
                    "{ d '05/03/2004' }, que não é uma data válida, não é suportado no SQLite"},
                   {"SELECT { d '2004-02-30' }",
                    "{ d '2004-02-30' }, que não é uma data válida, não é suportado no SQLite"},
                   {"set language portuguese", "SELECT 1 WHERE 1 = 0"},
                   {"  SET LANGUAGE 'Português';", "SELECT 1 WHERE 1 = 0"},
                   {"UPDATE t SET language = 1", "UPDATE t SET language = 1"},
                   {"SELECT * FROM t WHERE nome = N'João' AND x = n'a'",
                    "SELECT * FROM t WHERE nome = 'João' AND x = 'a'"},
               });
}

// SQLite's + turns both operands into numbers, so joining texts needs ||. '1' + x and a + b stay
// as they are because the columns may hold numbers. COLLATE binds tighter than || in SQLite, so a
// joined text that is compared gets parentheses to put all of it under the collation. The number
// beside a text picks the conversion: 2 * '3' uses tessela_int and 1.5 + '2' uses tessela_float.
TEST(DialectSqlite, PlusBecomesConcatenationOnlyWhereItCanOnlyMeanThat) {
  expect_pairs(
      Target::kSqlite,
      {
          {"SELECT 'a' + 'b'", "SELECT 'a' || 'b'"},
          {"SELECT nome + ' ' + sobrenome AS n FROM p",
           "SELECT nome || ' ' || sobrenome AS n FROM p"},
          {"SELECT t.nome+''+t.sobrenome FROM t", "SELECT t.nome || '' || t.sobrenome FROM t"},
          {"SELECT a + LTRIM('') + b FROM t", "SELECT a || ltrim('') || b FROM t"},
          {"SELECT '00' + CONVERT(VARCHAR(2), x)", "SELECT '00' || tessela_char(x, 2)"},
          {"SELECT * FROM t WHERE nome + ' ' + x = 'a b' AND c = 1",
           "SELECT * FROM t WHERE (nome || ' ' || x) COLLATE TESSELA_CI_AS = 'a b' AND c = 1"},
          {"SELECT ISNULL(a, '') + 'x'", "SELECT ifnull(a, '') || 'x'"},
          {"SELECT CASE WHEN a = 1 THEN 'x' ELSE 'y' END + 'z'",
           "SELECT CASE WHEN a = 1 THEN 'x' ELSE 'y' END || 'z'"},
          // Arithmetic, or possibly arithmetic: unchanged.
          {"update vx_menu set ORDEM = (ORDEM + 1) where id = 3",
           "UPDATE vx_menu SET ORDEM = ORDEM + 1 WHERE id = 3"},
          {"SELECT '1' + x, x * 2 + 'a', 'a' + -x, a + b",
           "SELECT '1' + x, x * 2 + 'a', 'a' + -x, a + b"},
          // A text met by a number is converted to it, as SQL Server converts it.
          {"SELECT 'a' + 1, 2 * '3', 1.5 + '2'",
           "SELECT tessela_int('a') + 1, 2 * tessela_int('3'), 1.5 + tessela_float('2')"},
      });
}

// ---- PostgreSQL.

TEST(DialectPostgresql, Forms) {
  // Quoted names are lowered because PostgreSQL folds unquoted names to lower case, so both
  // spellings reach the same column. GETDATE() and @@identity read session settings: the true
  // argument gives NULL for a setting that does not exist, and NULLIF does the same for an empty
  // one. For GETDATE() the engine's clock then takes over. NULLS FIRST is added because PostgreSQL
  // sorts NULL last in ascending order, which would change the rows TOP 3 keeps.
  expect_pairs(
      Target::kPostgresql,
      {
          {"select rEscopo,ORDEM from vx_menu where id = 5",
           "SELECT rEscopo, ORDEM FROM vx_menu WHERE id = 5"},
          {"SELECT 'ISNULL(' + x, \"LEN\", [TOP] FROM t -- GETDATE()",
           "SELECT 'ISNULL(' || x, \"len\", \"top\" FROM t"},
          {"SELECT ISNULL(a, 0), LEN(b) FROM t",
           "SELECT COALESCE(a, 0), length(rtrim(CAST(b AS text))) FROM t"},
          {"UPDATE t SET d = GETDATE()",
           "UPDATE t SET d = COALESCE(CAST(NULLIF(current_setting('tessela.now', true), '') AS "
           "timestamp(0)), LOCALTIMESTAMP(0))"},
          {"select @@identity ID_OP",
           "SELECT CAST(NULLIF(current_setting('tessela.identity', true), '') AS bigint) AS ID_OP"},
          {"SELECT SUBSTRING(x, 2, 3), LEFT(x, 2), SPACE(2)",
           "SELECT substring(x, 2, 3), left(x, 2), repeat(' ', 2)"},
          {"SELECT DATEPART(HH, d), DATEPART(YY, d)",
           "SELECT CAST(EXTRACT(hour FROM CAST(d AS timestamp)) AS integer), "
           "CAST(EXTRACT(year FROM CAST(d AS timestamp)) AS integer)"},
          {"SELECT CONVERT(INTEGER, ISNULL(x, 0)), CONVERT(FLOAT, x), CONVERT(MONEY, x)",
           "SELECT CAST(COALESCE(x, 0) AS integer), CAST(x AS double precision), CAST(x AS "
           "numeric(19,4))"},
          {"SELECT CONVERT(DATETIME, x, 103), CONVERT(DATETIME, x)",
           "SELECT CAST(to_timestamp(x, 'DD/MM/YYYY HH24:MI:SS') AS timestamp(0)), CAST(x AS "
           "timestamp(0))"},
          {"SELECT CONVERT(CHAR(10), d, 103), CONVERT(VARCHAR, x), CONVERT(VARCHAR(MAX), x)",
           "SELECT rpad(to_char(d, 'DD/MM/YYYY'), 10), CAST(x AS varchar(30)), CAST(x "
           "AS text)"},
          {"SELECT TOP 3 a FROM t ORDER BY a", "SELECT a FROM t ORDER BY a NULLS FIRST LIMIT 3"},
          {"SELECT * FROM t WHERE d = { d '2004-03-05' } AND n = N'x'",
           "SELECT * FROM t WHERE d = CAST('2004-03-05 00:00:00' AS timestamp(0)) AND n = 'x'"},
          {"set language portuguese", "SELECT 1 WHERE 1 = 0"},
          {"SELECT nome + ' ' + sobrenome FROM p", "SELECT nome || ' ' || sobrenome FROM p"},
      });
}

// A column compares by the collation it is declared with; anything else that may be text names
// it, and a text that meets only numbers is converted to a number instead.
TEST(DialectSqlite, CollationNamedWhereAComparedOperandIsNoColumn) {
  // In SQLite a function's result carries no collation, so UPPER(a) <> ? would compare bytes
  // unless the collation is named. The right side decides for LTRIM(a): IN ('x', 'y') gets the
  // collation and IN (1, 2) gets tessela_int. In ORDER BY, n and 1 both stand for LTRIM(a) and
  // need it, while b and 2 are a plain column. CREATE TABLE puts it on the text columns but not on
  // c INT, and bare columns rely on that.
  expect_pairs(
      Target::kSqlite,
      {
          {"SELECT 1 FROM t WHERE NOME = 'a' AND 'b' = NOME AND n > 1 AND ABS(n) >= 2",
           "SELECT 1 FROM t WHERE NOME = 'a' AND 'b' COLLATE TESSELA_CI_AS = NOME AND n > 1 AND "
           "abs(n) >= 2"},
          {"SELECT 1 FROM t WHERE UPPER(a) <> ? AND LTRIM(a) IN ('x', 'y') AND LTRIM(a) IN (1, 2)",
           "SELECT 1 FROM t WHERE tessela_upper(a) COLLATE TESSELA_CI_AS <> ? AND ltrim(a) COLLATE "
           "TESSELA_CI_AS IN ('x', 'y') AND tessela_int(ltrim(a)) IN (1, 2)"},
          {"SELECT 1 FROM t WHERE LTRIM(a) BETWEEN 'a' AND 'c' AND LEN(a) BETWEEN 1 AND 2",
           "SELECT 1 FROM t WHERE ltrim(a) COLLATE TESSELA_CI_AS BETWEEN 'a' AND 'c' AND "
           "length(rtrim(a, ' ')) BETWEEN 1 AND 2"},
          {"SELECT LTRIM(a) AS n, b FROM t GROUP BY LTRIM(a), b ORDER BY n, 1 DESC, b, 2, UPPER(c)",
           "SELECT ltrim(a) AS n, b FROM t GROUP BY ltrim(a) COLLATE TESSELA_CI_AS, b ORDER BY n "
           "COLLATE TESSELA_CI_AS, 1 COLLATE TESSELA_CI_AS DESC, b, 2, tessela_upper(c) COLLATE "
           "TESSELA_CI_AS"},
          {"CREATE TABLE x (a VARCHAR(5), b NTEXT, c INT, d CHAR(2) NOT NULL)",
           "CREATE TABLE x (a VARCHAR(5) COLLATE TESSELA_CI_AS, b NTEXT COLLATE TESSELA_CI_AS, c "
           "INT, d CHAR(2) COLLATE TESSELA_CI_AS NOT NULL)"},
      });
}

// ---- LIKE with character classes, which neither engine's LIKE has.

TEST(DialectLikeClasses, PatternsWithAClassAreRewritten) {
  // On SQLite every LIKE is the registered tessela_like, which reads the pattern itself.
  expect_pairs(
      Target::kSqlite,
      {
          {"SELECT 1 WHERE SUBSTRING(x, 7, 100) NOT LIKE '%[^0-9]%'",
           "SELECT 1 WHERE NOT tessela_like(tessela_substring(x, 7, 100), '%[^0-9]%')"},
          {"SELECT 1 WHERE x like 'a_[b-d]*?%'", "SELECT 1 WHERE tessela_like(x, 'a_[b-d]*?%')"},
          {"SELECT 1 WHERE x LIKE '[-^a]' AND y = 1",
           "SELECT 1 WHERE tessela_like(x, '[-^a]') AND y = 1"},
          {"SELECT 1 WHERE x LIKE 'it''s[0-9]'", "SELECT 1 WHERE tessela_like(x, 'it''s[0-9]')"},
          {"SELECT 1 WHERE x LIKE 'ab%' AND y NOT LIKE '_'",
           "SELECT 1 WHERE tessela_like(x, 'ab%') AND NOT tessela_like(y, '_')"},
          {"SELECT 1 WHERE x LIKE '[x]!%' ESCAPE '!'",
           "SELECT 1 WHERE tessela_like(x, '[x]!%', '!')"},
          {"SELECT 1 WHERE x LIKE 'a[b' OR x LIKE '[]' OR x LIKE ?",
           "SELECT 1 WHERE tessela_like(x, 'a[b') OR tessela_like(x, '[]') OR tessela_like(x, ?)"},
          {"SELECT 1 WHERE x LIKE '[x]' + y", "SELECT 1 WHERE tessela_like(x, '[x]' || y)"},
          {"SELECT 1 WHERE NOT x LIKE 'a' OR (x NOT LIKE 'b') = 1",
           "SELECT 1 WHERE NOT tessela_like(x, 'a') OR (NOT tessela_like(x, 'b')) = 1"},
          {"SELECT '[0-9]' AS x WHERE n NOT IN (1)", "SELECT '[0-9]' AS x WHERE n NOT IN (1)"},
      });
  // A literal pattern with a class becomes a regular expression: % turns into .*, _ into a dot,
  // and characters special to regular expressions are escaped. The ^ and $ are needed because a
  // regular expression otherwise matches any part of the value. Lowering both sides ignores case.
  // A pattern with ESCAPE, or one known only at run time such as ? or y + '%', goes to
  // tessela_like.
  expect_pairs(
      Target::kPostgresql,
      {
          {"SELECT 1 WHERE SUBSTRING(x, 7, 100) NOT LIKE '%[^0-9]%'",
           "SELECT 1 WHERE lower(CAST(substring(x, 7, 100) AS text) COLLATE \"und-x-icu\") !~ "
           "lower('^.*[^0-9].*$')"},
          {"SELECT 1 WHERE x LIKE 'a.b_[\\[]%' AND y = 1",
           "SELECT 1 WHERE lower(CAST(x AS text) COLLATE \"und-x-icu\") ~ "
           "lower('^a\\.b.[\\\\\\[].*$') AND y = 1"},
          {"SELECT 1 WHERE x LIKE '(a|b)+$[-^]'",
           "SELECT 1 WHERE lower(CAST(x AS text) COLLATE \"und-x-icu\") ~ "
           "lower('^\\(a\\|b\\)\\+\\$[-\\^]$')"},
          {"SELECT 1 WHERE x LIKE '[x]!%' ESCAPE '!'",
           "SELECT 1 WHERE tessela_like(x, '[x]!%', '!')"},
          {"SELECT 1 WHERE x NOT LIKE ? OR x LIKE y + '%'",
           "SELECT 1 WHERE NOT tessela_like(x, ?) OR tessela_like(x, y || '%')"},
      });
}

// What SQL Server's LIKE answers, asked of every provider through the rewrite path.
class DialectLikeClassesRun : public ::testing::TestWithParam<testing::ProviderContext> {};

// Value and pattern are written into the statement as literals, so each pair passes through the
// translation of a literal pattern and is then answered by the engine itself. The earlier tests
// compare only the text; this one checks that the text means the right thing.
TEST_P(DialectLikeClassesRun, MatchesAsSqlServerDoes) {
  if (!testing::provider_ready(GetParam())) return;
  // The process id and the provider's name keep parallel runs and the different providers out of
  // each other's folder.
  auto dir = std::filesystem::temp_directory_path() /
             ("tessela-like-" + std::to_string(getpid()) + "-" + GetParam().name);
  std::filesystem::create_directories(dir);
  auto conn = make<CConn>();
  conn->IsWeb = false;
  conn->ConfigureConn(false, GetParam().connection_string(dir));
  ASSERT_TRUE(conn->OpenConn()) << conn->LastError;
  struct Case {
    const char* value;
    const char* pattern;
    bool matches;
    bool ignores_case = false;  // matches because the case is ignored, as everywhere
  };
  // A pattern has to cover the whole value and a class stands for exactly one character, so '77'
  // fails '[0-9]' and '' fails '%[^0-9]%'. '1 ' passes the latter because its trailing blank
  // counts as a character that is no digit. 'axb' fails 'a*[b]' since * is an ordinary character
  // in LIKE, and "x\nx" shows that % also crosses a line break.
  const Case cases[] = {
      {"123", "%[^0-9]%", false}, {"12a3", "%[^0-9]%", true},
      {"", "%[^0-9]%", false},    {"#1", "%[^0-9]%", true},
      {"1 ", "%[^0-9]%", true},   {"7", "[0-9]", true},
      {"77", "[0-9]", false},     {"a.c", "a.[a-c]", true},
      {"abc", "a.[a-c]", false},  {"a*b", "a*[b]", true},
      {"axb", "a*[b]", false},    {"a?b", "_?[b]", true},
      {"-", "[-x]", true},        {"^", "[x^]", true},
      {"(a)", "(_)", true},       {"[", "[[]", true},
      {"\\", "[\\]", true},       {"x\nx", "x%[x]", true},
      {"(b)", "([a-c])", true},   {"a|b", "_[|]_", true},
      {"Ab", "[a]B", true, true}, {"aBC", "a[b-c]c", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " LIKE " + c.pattern);
    auto quote = [](std::string s) {
      // Doubles each single quote for SQL. The search resumes two places on, past the pair just
      // made; from i + 1 it would find the second quote of that pair again and never finish. For
      // it's the quote is at 2, the text becomes it''s and the search goes on from 4.
      for (std::size_t i = s.find('\''); i != std::string::npos; i = s.find('\'', i + 2))
        s.insert(i, "'");
      return "'" + s + "'";
    };
    // The CASE gives one row whether or not the pattern matches, so a missing match reads as 0 and
    // stays distinct from a statement that failed.
    std::string sql = "SELECT CASE WHEN " + quote(c.value) + " LIKE " + quote(c.pattern) +
                      " THEN 1 ELSE 0 END AS m";
    auto set = conn->RunSQL(sql);
    ASSERT_TRUE(set) << conn->LastError;
    EXPECT_EQ(set->Value("m").to_long(), c.matches ? 1 : 0);
    set->Close();
  }
  // The connection is closed before the folder that was given to its connection string is removed.
  conn->CloseConn();
  std::filesystem::remove_all(dir);
}

// Runs on PostgreSQL as well as SQLite, so the regular expressions and tessela_like are held to
// the same table of answers.
INSTANTIATE_TEST_SUITE_P(Providers, DialectLikeClassesRun,
                         ::testing::ValuesIn(testing::providers()), testing::provider_name);

// ---- SQLite: the generated text run on a real database, the helpers registered.

class DialectSqliteRun : public ::testing::Test {
 protected:
  // Each test gets its own empty in-memory database, so the tables of one test are never seen by
  // another.
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    // SQLite keeps functions and collations per connection, so they have to be registered on db_
    // before a translated statement or a column with TESSELA_CI_AS can use them.
    sqlite::register_dialect_functions(db_);
  }
  void TearDown() override {
    // Releases the clock here rather than at the end of the test that fixes it, because TearDown
    // also runs after a failed assertion and a fixed time would otherwise reach later tests.
    clock::fix(std::nullopt);
    sqlite3_close(db_);
  }

  // The first column of the first row as text ("NULL" for NULL, "" without rows), or
  // "error: " and SQLite's message.
  std::string value(const std::string& sql_server_text) {
    std::string sql;
    try {
      sql = dialect::translate(sql_server_text, Target::kSqlite);
    } catch (const Failure& f) {
      // The prefix tells the two stages apart: "refused: " means that the translation rejected the
      // text and SQLite never saw it, "error: " that SQLite failed to prepare or run it.
      return "refused: " + f.description();
    }
    sqlite3_stmt* st = nullptr;
    // A failed prepare leaves st null, so this return has nothing to finalize. Only the first
    // statement of the text is compiled, as no pointer is taken to the rest.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      return std::string("error: ") + sqlite3_errmsg(db_);
    std::string out;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      const unsigned char* p = sqlite3_column_text(st, 0);
      // SQLite returns a null pointer for an SQL NULL. The text belongs to the statement, so it is
      // copied into out before the finalize below ends its life.
      out = p ? reinterpret_cast<const char*>(p) : "NULL";
    } else if (rc != SQLITE_DONE) {
      out = std::string("error: ") + sqlite3_errmsg(db_);
    }
    sqlite3_finalize(st);
    return out;
  }
  // A set-up statement in SQLite's own dialect.
  void exec(const std::string& sql) {
    char* err = nullptr;
    // ASSERT returns from exec() only. The calling test goes on after a failed set-up statement,
    // though it is already marked as failed.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
  }

  void expect_values(std::initializer_list<Pair> pairs) {
    for (const Pair& p : pairs) {
      SCOPED_TRACE(p.in);
      EXPECT_EQ(value(p.in), p.out);
    }
  }

  sqlite3* db_ = nullptr;
};

// Text that is no number and a number out of range give different messages: '2147483648' is one
// above the largest int and overflows, while '-2147483648' is the smallest and passes. A number
// loses its fraction towards zero, so 12.7 gives 12 and -12.7 gives -12, yet the text '12.5' is
// refused. Blanks around the digits are accepted and an empty text is 0. An exponent is read for
// FLOAT but not for MONEY, which rounds to four decimals.
TEST_F(DialectSqliteRun, ConvertToNumberFailsOnTextThatIsNoNumber) {
  expect_values({
      {"SELECT CONVERT(INTEGER, 'abc')",
       "error: Conversion failed when converting the varchar value 'abc' to data type int."},
      {"SELECT CONVERT(INT, '12.5')",
       "error: Conversion failed when converting the varchar value '12.5' to data type int."},
      {"SELECT CONVERT(FLOAT, '1,5')",
       "error: Conversion failed when converting the varchar value '1,5' to data type float."},
      {"SELECT CONVERT(MONEY, '1e3')",
       "error: Conversion failed when converting the varchar value '1e3' to data type money."},
      {"SELECT CONVERT(INT, '2147483648')",
       "error: Arithmetic overflow error converting expression to data type int."},
      {"SELECT CONVERT(SMALLINT, 40000)",
       "error: Arithmetic overflow error converting expression to data type smallint."},
      {"SELECT CONVERT(INT, 3e9)",
       "error: Arithmetic overflow error converting expression to data type int."},
      {"SELECT CONVERT(INTEGER, ' 42 ')", "42"},
      {"SELECT CONVERT(INT, '-2147483648')", "-2147483648"},
      {"SELECT CONVERT(BIGINT, '-9223372036854775808')", "-9223372036854775808"},
      {"SELECT CONVERT(BIGINT, '9223372036854775808')",
       "error: Arithmetic overflow error converting expression to data type bigint."},
      {"SELECT CONVERT(INT, '+7')", "7"},
      {"SELECT CONVERT(INT, '')", "0"},
      {"SELECT CONVERT(INT, 12.7)", "12"},
      {"SELECT CONVERT(INT, -12.7)", "-12"},
      {"SELECT CONVERT(INT, NULL)", "NULL"},
      {"SELECT CONVERT(FLOAT, '1.5e2')", "150.0"},
      {"SELECT CONVERT(MONEY, '-12.345678')", "-12.3457"},
  });
}

// The prefix ##X## has five characters, so the number starts at position 6. Passing the whole
// length of the key is enough, because the substring stops at the end of the text.
TEST_F(DialectSqliteRun, NumberingQueryFailsOnAKeyThatIsNoNumber) {
  exec("CREATE TABLE chaveunica (oid INTEGER PRIMARY KEY, DESCRICAO TEXT UNIQUE)");
  const std::string query =
      "SELECT ISNULL(MAX(CONVERT(INTEGER, SUBSTRING(descricao, 6, LEN(descricao)))) + 1, 5) "
      "nNumOrd "
      "FROM chaveunica WHERE descricao LIKE '##X##%'";
  // With no matching row MAX is NULL, NULL + 1 is NULL too, and ISNULL supplies the starting
  // number 5.
  EXPECT_EQ(value(query), "5");
  exec("INSERT INTO chaveunica (DESCRICAO) VALUES ('##X##9'), ('##X##12'), ('##Y##99')");
  // The maximum is taken over numbers: 12 is above 9, which gives 13. Compared as text, '9' would
  // be above '12' and the answer would be 10, a number that lets later keys collide. The ##Y##99
  // row is kept out by the LIKE.
  EXPECT_EQ(value(query), "13");
  exec("INSERT INTO chaveunica (DESCRICAO) VALUES ('##X##1a')");
  // One bad key fails the whole query. SQLite's own CAST would read '1a' as 1 and hide it behind
  // the larger 12.
  EXPECT_EQ(value(query),
            "error: Conversion failed when converting the varchar value '1a' to data type int.");
}

// An index is only sound over a collation that is a total order: exactly one of a < b, a = b,
// b < a for every pair, and the sorted rows in order pairwise. Invalid UTF-8 included.
TEST_F(DialectSqliteRun, TheCollationIsATotalOrder) {
  // Mixes texts that must be equal, such as "a", "A" and "a ", with near neighbours and with bytes
  // that are not valid UTF-8: a lone \xff, a lead byte with nothing after it and a stray
  // continuation byte. The last entry passes its length of 3, since the constructor would
  // otherwise stop at the zero byte.
  const std::string values[] = {"",
                                " ",
                                "a",
                                "A",
                                "a ",
                                " a",
                                "á",
                                "Á",
                                "à",
                                "b",
                                "B",
                                "éa",
                                "eb",
                                "e",
                                "É",
                                "ÿ",
                                "Ÿ",
                                "ß",
                                "ss",
                                "Æ",
                                "z",
                                "Z",
                                "ž",
                                "1",
                                "_",
                                "[",
                                "~",
                                "°",
                                "ı",
                                "İ",
                                "i",
                                "Я",
                                "я",
                                std::string("\xff"),
                                std::string("\xfe"),
                                std::string("a\xc3"),
                                std::string("\xc3\xa1\x80"),
                                std::string("x\0y", 3)};
  // The collation is declared on the column, so the comparisons, the ORDER BY and the index below
  // all use it without naming it.
  exec("CREATE TABLE v (i INTEGER, s TEXT COLLATE TESSELA_CI_AS)");
  sqlite3_stmt* st = nullptr;
  // The bytes are bound as a blob and cast to text in the statement. Left as blobs, they would be
  // compared byte by byte and the collation would never be called.
  ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO v VALUES (?, CAST(? AS TEXT))", -1, &st, nullptr),
            SQLITE_OK);
  int i = 0;
  for (const std::string& v : values) {
    sqlite3_bind_int(st, 1, i++);
    // The length is given, so a zero byte inside the value does not cut it. SQLITE_STATIC lets
    // SQLite use the bytes without a copy, which holds because values outlives the statement.
    sqlite3_bind_blob(st, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    // SQLite rejects new bindings on a statement that has been stepped and not reset.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  // A comparison yields 0 or 1, so the sum counts how many of the three relations hold for a pair,
  // each row with itself included. For 'a' and 'A' it is 0 + 1 + 0. A sum of 0 or 2 would mean a
  // gap or a contradiction.
  EXPECT_EQ(value("SELECT COUNT(*) FROM v a, v b WHERE (a.s < b.s) + (a.s = b.s) + (b.s < a.s) "
                  "<> 1"),
            "0");
  // Sorted, each row is at most every later one.
  EXPECT_EQ(value("SELECT COUNT(*) FROM (SELECT i, s, ROW_NUMBER() OVER (ORDER BY s) AS r FROM v) "
                  "a, (SELECT i, s, ROW_NUMBER() OVER (ORDER BY s) AS r FROM v) b WHERE a.r < b.r "
                  "AND a.s > b.s"),
            "0");
  // The column i is part of the key because equal texts such as 'a' and 'A' would break uniqueness
  // on s alone. The integrity check then reads the index back and reports entries that are out of
  // order.
  exec("CREATE UNIQUE INDEX ix_v ON v (s, i)");
  ASSERT_EQ(sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  // Neither ' a' with its leading blank nor the accented forms are counted.
  EXPECT_EQ(value("SELECT COUNT(*) FROM v WHERE s = 'A'"), "3");  // a, A, 'a '
}

// Lengths and positions count characters, not bytes, so SUBSTRING('ação', 2, 2) is 'çã'. A start
// before 1 uses up part of the length: from 0 for 3 covers positions 0, 1 and 2, which leaves
// 'ab', and from -1 for 3 leaves only 'a'. A huge length just means the rest of the text, whereas
// a negative one is an error. CHAR(10) pads 'hello' with five blanks.
TEST_F(DialectSqliteRun, TextFunctions) {
  expect_values({
      {"SELECT LEN('ab  ')", "2"},
      {"SELECT LEN('  ab')", "4"},
      {"SELECT LEN('ação ')", "4"},
      {"SELECT LEN('')", "0"},
      {"SELECT LEN(NULL)", "NULL"},
      {"SELECT ISNULL('a', 'b')", "a"},
      {"SELECT ISNULL(NULL, 'b')", "b"},
      {"SELECT ISNULL(0, 5)", "0"},
      {"SELECT SUBSTRING('abcdef', 2, 3)", "bcd"},
      {"SELECT SUBSTRING('abcdef', 0, 3)", "ab"},
      {"SELECT SUBSTRING('abc', -1, 3)", "a"},
      {"SELECT SUBSTRING('ação', 2, 2)", "çã"},
      {"SELECT SUBSTRING('abc', 5, 2)", ""},
      {"SELECT SUBSTRING('abc', 2, 1000000000000)", "bc"},
      {"SELECT SUBSTRING('abc', 2, -1)",
       "error: Invalid length parameter passed to the substring function."},
      {"SELECT LEFT('abcdef', 2)", "ab"},
      {"SELECT 'a' + SPACE(2) + 'b'", "a  b"},
      {"SELECT N'João' + ' ' + 'Silva'", "João Silva"},
      {"SELECT CONVERT(VARCHAR(5), 'abcdefgh')", "abcde"},
      {"SELECT CONVERT(VARCHAR(3), 'açãoX')", "açã"},
      {"SELECT CONVERT(VARCHAR(10), 123)", "123"},
      {"SELECT CONVERT(CHAR(10), 'hello', 103)", "hello     "},
  });
}

TEST_F(DialectSqliteRun, Dates) {
  // SQLite has no date type, so the value stays text. Year first and fixed width make text order
  // the same as time order, which the comparisons with the { d } and { ts } escapes depend on.
  exec("CREATE TABLE ev (d DATETIME)");
  exec("INSERT INTO ev VALUES ('2004-03-05 10:20:30')");
  // Text with slashes is read day first, so '05/03/2004' is 5 March. A number counts days from 1
  // January 1900: 1.5 is one day and a half later, 2 January at 12:00. MI and SS are checked
  // together as 20 * 100 + 30 = 2030. A bad date written as a literal is refused during
  // translation, before SQLite runs anything.
  expect_values({
      {"SELECT DATEPART(HH, d) FROM ev", "10"},
      {"SELECT DATEPART(DD, d) FROM ev", "5"},
      {"SELECT DATEPART(MM, d) FROM ev", "3"},
      {"SELECT DATEPART(YY, d) FROM ev", "2004"},
      {"SELECT DATEPART(MI, d) * 100 + DATEPART(SS, d) FROM ev", "2030"},
      {"SELECT DATEPART(DD, '05/03/2004')", "5"},
      // A literal is read when the statement is written.
      {"SELECT DATEPART(HH, 'abc')",
       "refused: Conversion failed when converting date and/or time from character string."},
      {"SELECT CONVERT(CHAR(10), d, 103) FROM ev", "05/03/2004"},
      {"SELECT CONVERT(VARCHAR(8), d, 108) FROM ev", "10:20:30"},
      {"SELECT CONVERT(CHAR(8), d, 112) FROM ev", "20040305"},
      {"SELECT CONVERT(DATETIME, '05/03/2004', 103)", "2004-03-05 00:00:00"},
      {"SELECT CONVERT(DATETIME, '5/3/2004 10:20')", "2004-03-05 10:20:00"},
      {"SELECT CONVERT(DATETIME, '2004-03-05T10:20:30.123', 121)", "2004-03-05 10:20:30"},
      {"SELECT CONVERT(DATETIME, '20040305')", "2004-03-05 00:00:00"},
      {"SELECT CONVERT(DATETIME, 1.5)", "1900-01-02 12:00:00"},
      {"SELECT CONVERT(DATETIME, '31/02/2004', 103)",
       "refused: Conversion failed when converting date and/or time from character string."},
      {"SELECT CONVERT(DATETIME,CONVERT(CHAR(10),d),103) FROM ev", "2004-03-05 00:00:00"},
      {"SELECT count(*) FROM ev WHERE d >= { d '2004-03-05' } AND d < { ts '2004-03-05 10:20:31' }",
       "1"},
      {"SELECT count(*) FROM ev WHERE d = { ts '2004-03-05 10:20:30.000' }", "1"},
  });
}

// With the clock fixed the three answers are exact. They show that the helper behind GETDATE()
// asks this clock and not SQLite's, also when the call is nested in another function.
TEST_F(DialectSqliteRun, GetdateReadsTheSystemClock) {
  clock::fix(Date{2004, 3, 5, 10, 20, 30});
  EXPECT_EQ(value("SELECT GETDATE()"), "2004-03-05 10:20:30");
  EXPECT_EQ(value("SELECT CONVERT(CHAR(10), GETDATE(), 103)"), "05/03/2004");
  EXPECT_EQ(value("SELECT DATEPART(HH, GETDATE())"), "10");
}

TEST_F(DialectSqliteRun, IdentityTopAndSessionStatement) {
  exec("CREATE TABLE VX_Menu (id INTEGER PRIMARY KEY AUTOINCREMENT, Nome TEXT, Ordem INTEGER)");
  exec("INSERT INTO VX_Menu (id, Nome, Ordem) VALUES (40, 'a', 1)");
  exec("INSERT INTO VX_Menu (Nome, Ordem) VALUES ('b', 3)");
  // The first row was given the id 40, so AUTOINCREMENT gives the next one 41. The value belongs
  // to the connection, so an insert made through exec() counts as well.
  EXPECT_EQ(value("select @@identity ID_OP"), "41");
  exec("INSERT INTO VX_Menu (Nome, Ordem) VALUES ('c', 2)");
  EXPECT_EQ(value("SELECT SCOPE_IDENTITY()"), "NULL");  // the insert was another batch
  // The rows now have Ordem 1, 3 and 2 for a, b and c, so the descending order puts b first. The
  // same row is expected below when the TOP stands inside an IN subquery.
  EXPECT_EQ(value("SELECT TOP 1 Nome FROM VX_Menu ORDER BY Ordem DESC"), "b");
  EXPECT_EQ(value("SELECT count(*) FROM (SELECT TOP 2 id FROM VX_Menu ORDER BY Ordem)"), "2");
  EXPECT_EQ(value("SELECT Nome FROM VX_Menu WHERE id IN (SELECT TOP 1 id FROM VX_Menu ORDER BY "
                  "Ordem DESC)"),
            "b");
  // The session statement runs as a query without rows, which value() reports as an empty string
  // and not as an error.
  EXPECT_EQ(value("set language portuguese"), "");
  EXPECT_EQ(value("SELECT TOP 10 PERCENT Nome FROM VX_Menu"),
            "refused: TOP ... PERCENT não é suportado no SQLite");
}

}  // namespace
}  // namespace tessela::rs
