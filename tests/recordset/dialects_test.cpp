// The parsed dialect layer: SQL Server text read into a tree and written for SQLite and
// PostgreSQL, refusals by name, and the generated text run on every provider.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "recordset/dialects/binder.h"
#include "recordset/dialects/parser.h"
#include "recordset/dialects/postgresql.h"
#include "recordset/dialects/translate.h"
#include "recordset/fixture.h"
#include "recordset/providers/provider.h"
#include "support/provider_context.h"
#include "support/temp_db.h"

namespace tessela::rs::dialect {
namespace {

// Input and expected result, shared by several tests below. For the text tests `out` is the SQL
// generated from `in`; for the tests that run statements it is the answer read back as text, with
// "NULL" for a null and "" when no row came.
struct Pair {
  const char* in;
  const char* out;
};

// Goes through translate_uncached, so a pair is judged on a translation made for it and not on
// text an earlier call left in the cache. The try stands inside the loop: a refused text is
// reported with its description and the pairs after it are still checked. SCOPED_TRACE adds the
// input to a failure, since the EXPECT line is the same for them all.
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

// Folds the outcomes of a translation into one string that a test can compare: "accepted: " and
// the generated text, "number N" for a failure with another number, or the description of a proper
// refusal. A test expecting a message thus fails with the wrong text in view, and one expecting
// acceptance looks for the "accepted: " prefix.
std::string refusal(std::string_view sql, Target target) {
  try {
    std::string out = translate(sql, target);
    return "accepted: " + out;
  } catch (const Failure& f) {
    // The number is checked before the description is returned, so a failure of another kind
    // cannot pass as a refusal even if its wording matched.
    if (f.number() != -2147217900) return "number " + std::to_string(f.number());
    return f.description();
  }
}

TEST(DialectParser, StatementsMarkersAndNames) {
  // Four markers count here: one in a = ?, two in the IN list and one in SET x = ?. The question
  // marks inside the line comment and the block comment must not, or the caller's values would be
  // bound to the wrong places. The text also holds an empty statement between the two semicolons,
  // and an UPDATE followed by a SELECT with no semicolon between them.
  Script s = parse(
      "select [Nome], \"CODIGO\" from dbo.item -- comment ?\n where a = ? and b in (?, ?);; "
      "UPDATE t SET x = ? /* ? */ SELECT 1");
  // Three statements: the doubled semicolon adds none, and the last SELECT is split from the
  // UPDATE by its keyword alone. It is an ASSERT because the lines below index into the vector.
  ASSERT_EQ(s.statements.size(), 3u);
  EXPECT_EQ(s.markers, 4);
  const Select& sel = *s.statements[0].query->select;
  ASSERT_EQ(sel.items.size(), 2u);
  // Brackets mark a name as quoted, and the quote characters are not part of its text: "CODIGO" is
  // kept as CODIGO, in the case it was written in. The writers need the flag to decide how a name
  // is put out.
  EXPECT_TRUE(sel.items[0].expr->names[0].quoted);
  EXPECT_EQ(sel.items[1].expr->names[0].text, "CODIGO");
  EXPECT_EQ(s.statements[1].kind, Statement::Kind::kUpdate);
}

TEST(DialectParser, NestingBeyondTheLimitIsRefusedNotOverflowed) {
  // A hundred thousand open parentheses would exhaust the stack of a parser that recurses once for
  // each of them, and that would end the whole test program. The expected message shows that the
  // descent stops at 200 levels with an ordinary failure.
  const std::string deep = "SELECT " + std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_EQ(refusal(deep, Target::kSqlite),
            "Um comando aninhado a mais de 200 níveis não é suportado no SQLite");
  // Ordinary nesting still passes, and parentheses that change nothing are dropped: ((ISNULL(a,
  // b))) comes out as a bare ifnull(a, b).
  EXPECT_EQ(translate("SELECT ((ISNULL(a, b)))", Target::kSqlite), "SELECT ifnull(a, b)");
}

// No catalog is given here, so the forms rest on what the text itself shows. In nome + ' ' +
// sobrenome the literal proves the sum is text, and + becomes ||; in a + b nothing is known, and +
// stays. In 'a' + (b + c) only the outer + joins texts, and the parentheses must survive.
TEST(DialectSqliteText, Forms) {
  // TOP moves to the end as LIMIT, but in the first part of a UNION it is wrapped in a derived
  // table, because SQLite takes LIMIT only after the whole compound. OFFSET and FETCH become LIMIT
  // offset, count: this order keeps two markers in the caller's order, and a count of -1 means no
  // limit. SET LANGUAGE becomes a SELECT without rows, so the script keeps its number of
  // statements. SCOPE_IDENTITY() is NULL here since the text inserts nothing.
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
           "SELECT NULL, NULLIF(last_insert_rowid(), 0), coalesce(tessela_ident_current('item'), "
           "(SELECT max(rowid) FROM item))"},
          {"SELECT CAST(x AS VARCHAR(5)), CONVERT(INT, y), CONVERT(CHAR(10), d, 103)",
           "SELECT tessela_char(x, 5), tessela_int(y), tessela_char(d, 10, 103, 1)"},
          {"SELECT nome + ' ' + sobrenome AS n, a + b, (a + 1) * 2 FROM p",
           "SELECT nome || ' ' || sobrenome AS n, a + b, (a + 1) * 2 FROM p"},
          {"SELECT 'a' + (b + c), x - (y - z), NOT (a = 1 OR b = 2) AND c = 3",
           "SELECT 'a' || (b + c), x - (y - z), NOT (a = 1 OR b = 2) AND c = 3"},
          {"SELECT * FROM t WHERE d >= { d '2004-03-05' } AND n = N'João' AND x !< 2",
           "SELECT * FROM t WHERE d >= '2004-03-05 00:00:00' AND n = 'João' AND x >= 2"},
          {"SELECT {fn UCASE(x)}, COUNT(*), COUNT(DISTINCT a) FROM t",
           "SELECT tessela_upper(x), count(*), count(DISTINCT a) FROM t"},
          {"set language portuguese; SELECT 1", "SELECT 1 WHERE 1 = 0; SELECT 1"},
          {"SELECT 1 WHERE x LIKE '%[^0-9]%' OR y NOT LIKE 'a%'",
           "SELECT 1 WHERE tessela_like(x, '%[^0-9]%') OR NOT tessela_like(y, 'a%')"},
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
           "COLLATE TESSELA_CI_AS NOT NULL, obs TEXT COLLATE TESSELA_CI_AS, v DECIMAL(10, 2) "
           "DEFAULT (0))"},
          {"BEGIN TRAN; COMMIT TRANSACTION; ROLLBACK", "BEGIN IMMEDIATE; COMMIT; ROLLBACK"},
          {"DROP TABLE IF EXISTS dbo.t, u; DROP INDEX t.ix",
           "DROP TABLE IF EXISTS t, u; DROP INDEX ix"},
          {"TRUNCATE TABLE t", "DELETE FROM t"},
      });
}

// Quoted column and table names are put in lower case, because PostgreSQL folds unquoted names
// that way and a quoted "Nome" would otherwise miss the column nome; an alias such as [Código]
// keeps its case. Ascending sorts gain NULLS FIRST, since PostgreSQL puts nulls last by default
// and SQL Server puts them first.
TEST(DialectPostgresqlText, Forms) {
  // The IDENTITY case and the SCOPE_IDENTITY() case belong together: the trigger made with the
  // table stores the new key in the setting tessela.identity, and SCOPE_IDENTITY() reads that
  // setting, with NULLIF turning an empty value into NULL. GETDATE() likewise reads tessela.now
  // first and falls back to the server's clock. A LIKE pattern with a character class becomes a
  // regular expression anchored by ^ and $, with both sides in lower case so that case does not
  // count.
  expect_pairs(
      Target::kPostgresql,
      {
          {"select [Nome], \"CODIGO\" AS [Código] from dbo.[Item]",
           "SELECT \"nome\", \"codigo\" AS \"Código\" FROM \"item\""},
          {"SELECT TOP 3 a FROM t WITH (NOLOCK, ROWLOCK) ORDER BY a",
           "SELECT a FROM t ORDER BY a NULLS FIRST LIMIT 3"},
          {"SELECT TOP 2 WITH TIES a FROM t ORDER BY a",
           "SELECT a FROM t ORDER BY a NULLS FIRST FETCH FIRST (2) ROWS WITH TIES"},
          {"SELECT a FROM t ORDER BY a OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
           "SELECT a FROM t ORDER BY a NULLS FIRST OFFSET (?) ROWS FETCH NEXT (?) ROWS ONLY"},
          {"SELECT ISNULL(a, 0), LEN(b), RIGHT(x, 2), CHARINDEX('a', x), REPLICATE('0', 3)",
           "SELECT COALESCE(a, 0), length(rtrim(CAST(b AS text))), right(x, 2), "
           "position(lower(CAST('a' AS text) COLLATE \"und-x-icu\") IN lower(CAST(x AS text) "
           "COLLATE \"und-x-icu\")), "
           "repeat('0', 3)"},
          {"SELECT YEAR(d), DATEPART(MM, d)",
           "SELECT CAST(EXTRACT(year FROM CAST(d AS timestamp)) AS integer), "
           "CAST(EXTRACT(month FROM CAST(d AS timestamp)) AS integer)"},
          {"SELECT DATEADD(month, ?, d)",
           "SELECT (CAST(trunc(?) AS integer) * INTERVAL '1 month' + CAST(d AS timestamp(0)))"},
          {"INSERT INTO t (a) VALUES (1); UPDATE t SET d = GETDATE() WHERE id = SCOPE_IDENTITY()",
           "INSERT INTO t (a) VALUES (1); UPDATE t SET d = "
           "COALESCE(CAST(NULLIF(current_setting('tessela.now', true), '') AS "
           "timestamp(0)), LOCALTIMESTAMP(0)) WHERE id = "
           "CAST(NULLIF(current_setting('tessela.identity', true), '') AS bigint)"},
          {"SELECT * FROM t WHERE d = { d '2004-03-05' } AND n = N'x'",
           "SELECT * FROM t WHERE d = CAST('2004-03-05 00:00:00' AS timestamp(0)) AND n = 'x'"},
          {"SELECT 1 WHERE x LIKE '[a-c]%'",
           "SELECT 1 WHERE lower(CAST(x AS text) COLLATE \"und-x-icu\") ~ lower('^[a-c].*$')"},
          {"EXEC atualoid", "CALL atualoid()"},
          {"CREATE TABLE t (id INT IDENTITY PRIMARY KEY, d DATETIME, m MONEY, b BIT)",
           "CREATE TABLE t (id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, d "
           "timestamp(3), m numeric(19,4), b smallint); CREATE OR REPLACE FUNCTION "
           "tessela_identity_noted() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN PERFORM "
           "set_config(''tessela.identity'', to_jsonb(NEW) ->> TG_ARGV[0], false); RETURN NULL; "
           "END'; CREATE OR REPLACE TRIGGER tessela_identity AFTER INSERT ON t FOR EACH ROW "
           "EXECUTE "
           "FUNCTION tessela_identity_noted('id')"},
          {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED",
           "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED"},
      });
}

// Once the columns are known to be text, their trailing blanks do not count in a comparison,
// as on SQL Server; an operand of another type is left as written.
TEST(DialectPostgresqlText, TextComparedWithoutTrailingBlanks) {
  // A literal is trimmed while the text is written, so 'Ana  ' becomes 'Ana' and ' b ' becomes '
  // b' with its leading blank kept. A marker's value is not known then, so it is wrapped as
  // rtrim(?). In nome = 5 one side is a number and neither side is touched.
  const Pair cases[] = {
      {"SELECT 1 FROM t WHERE nome = 'Ana  '", "SELECT 1 FROM t WHERE rtrim(nome) = 'Ana'"},
      {"SELECT 1 FROM t WHERE nome <> ? AND ' b ' < codigo",
       "SELECT 1 FROM t WHERE rtrim(nome) <> rtrim(?) AND ' b' < rtrim(codigo)"},
      {"SELECT 1 FROM t, u WHERE t.nome = u.nome",
       "SELECT 1 FROM t, u WHERE rtrim(t.nome) = rtrim(u.nome)"},
      {"SELECT 1 FROM t WHERE nome = 5 AND 'a ' = 'a'",
       "SELECT 1 FROM t WHERE nome = 5 AND 'a' = 'a'"},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(c.in);
    Script script = parse(c.in);
    // Sets the types by hand, with no catalog involved, so the test depends on the generator
    // alone. It is a std::function and not auto because the lambda calls itself by name. It walks
    // only args, which reaches the columns in the comparisons and ANDs used here.
    std::function<void(Expr&)> columns_are_text = [&](Expr& e) {
      if (e.kind == Expr::Kind::kColumn) e.value_type = ValueType::kText;
      for (auto& a : e.args) columns_are_text(*a);
    };
    // Has to run between parse and generate: the generator reads value_type from the tree. The
    // where pointer is followed unchecked, so a case added above needs a WHERE clause.
    columns_are_text(*script.statements[0].query->select->where);
    EXPECT_EQ(generate_postgresql(script), c.out);
  }
}

// Each construct the layer does not carry fails with -2147217900 and its name.
TEST(DialectRefusals, NamedWithTheConstructAndTheEngine) {
  // The fields hold the start of the message and not the whole of it; the loop below adds " não é
  // suportado no " and the engine's name. An entry therefore has to read as the subject of that
  // sentence, as "O comando DECLARE" does. The two columns differ where just one engine has a form
  // for the construct.
  struct Case {
    const char* sql;
    const char* sqlite;  // the construct as the message names it; "" when carried
    const char* postgresql;
  };
  // The marker case shows a rule of the layer: in SELECT TOP (?) a FROM t WHERE b = ? the TOP
  // marker comes first, but as a LIMIT it would stand after the one in WHERE. Values bound by
  // position would then change places, so the text is refused instead. Words that begin no known
  // command are named in capitals, as SELEC is.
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
      // Typed forms SQL Server refuses too, or answers in a way no engine here writes.
      {"SELECT GETDATE() - GETDATE()", "O operador - entre duas datas",
       "O operador - entre duas datas"},
      {"SELECT CAST('2024-01-01' AS DATE) + 1", "O operador + entre date ou datetime2 e um número",
       "O operador + entre date ou datetime2 e um número"},
      {"SELECT 1 - GETDATE()", "Um número menos uma data", "Um número menos uma data"},
      {"SELECT GETDATE() + 'x'", "O operador + entre uma data e um valor que não é um número",
       "O operador + entre uma data e um valor que não é um número"},
      {"SELECT ISNULL('a', GETDATE())",
       "A conversão implícita em texto de um valor que não é um número",
       "A conversão implícita em texto de um valor que não é um número"},
      {"SELECT CAST('5 mar 2024' AS DATETIME)", "A data '5 mar 2024' neste formato",
       "A data '5 mar 2024' neste formato"},
      {"SELECT 7.5 % 2", "O operador % entre números com fração", ""},
      {"SELECT a FROM t GO", "O texto perto de \"GO\"", "O texto perto de \"GO\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    for (Target target : {Target::kSqlite, Target::kPostgresql}) {
      // Held as a std::string so that an empty entry can be told by its content, and so that the
      // expected message can be built by joining onto it.
      const std::string construct = target == Target::kSqlite ? c.sqlite : c.postgresql;
      const std::string got = refusal(c.sql, target);
      // An accepted construct is checked by its prefix alone; a refusal would show here as its
      // description and fail. The exact text is the business of the Forms tests.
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
  // The first call makes the text and the next one may take it from the cache; both have to be
  // equal. The same input for the other engine has to differ, as ISNULL is ifnull for SQLite and
  // COALESCE for PostgreSQL, so the engine must be part of what the cache looks up.
  const std::string first = translate(sql, Target::kSqlite);
  EXPECT_EQ(translate(sql, Target::kSqlite), first);
  EXPECT_NE(translate(sql, Target::kPostgresql), first);  // per engine
  // Asked twice, because a failed translation must leave no entry that the second call could take
  // for a finished text.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(refusal("SELECT TOP 5 PERCENT a FROM t", Target::kSqlite),
              "TOP ... PERCENT não é suportado no SQLite");
}

// A catalog of fixed tables, for the text the binder's types make.
class FixedCatalog final : public Catalog {
 public:
  // The order of the columns matters twice: retype_codigo reaches codigo by its index, and an
  // INSERT without a column list matches its values by position, so the fifth value meets d and is
  // read as a date-time.
  FixedCatalog() {
    tables_ = {{"p",
                {{"nome", ValueType::kText},
                 {"codigo", ValueType::kText},
                 {"v", ValueType::kInteger},
                 {"preco", ValueType::kNumber},
                 {"d", ValueType::kDateTime2}}}};
  }
  // Gives null for a table it does not hold, which is how q stays untyped in the cases below.
  // Names are compared exactly, case included. The pointer leads into tables_, which keeps its
  // size after construction, so it stays valid for the catalog's life; a retype changes the column
  // it points to in place.
  const std::vector<Column>* columns(std::string_view name) override {
    for (auto& [n, cols] : tables_)
      if (n == name) return &cols;
    return nullptr;
  }
  // The number that tells one state of the tables from another. It has to change whenever a type
  // does, or text written for the old type would be served again.
  std::uint64_t generation() override { return generation_; }
  // p.codigo of another type, as after an ALTER TABLE.
  void retype_codigo(ValueType t) {
    // Index 1 is codigo by the constructor's order. The type and the generation change together,
    // so no caller sees the new type under the old number.
    tables_[0].second[1].type = t;
    ++generation_;
  }

 private:
  std::uint64_t generation_ = 7;
  std::vector<std::pair<std::string, std::vector<Column>>> tables_;
};

// The same operators as in the Forms tests, now with known types. Both columns of nome + codigo
// are text, so + becomes || with no literal to prove it; in x.codigo + 1 the text meets a number
// and is converted to one first, as SQL Server does.
TEST(DialectTypedText, TheCatalogsTypesDecideTheForms) {
  FixedCatalog catalog;
  struct Case {
    const char* in;
    const char* sqlite;
    const char* postgresql;
  };
  // In d >= '05/03/2024' the literal takes the type of the column it meets and is rewritten as
  // 2024-03-05, day first, while the text is generated. SELECT codigo + 1 FROM p, p AS y names a
  // column that two tables have, so no type is chosen and the sum is left as written.
  const Case cases[] = {
      {"SELECT nome + codigo FROM p", "SELECT nome || codigo FROM p",
       "SELECT nome || codigo FROM p"},
      {"SELECT x.codigo + 1 FROM p x", "SELECT tessela_int(x.codigo) + 1 FROM p AS x",
       "SELECT CAST(x.codigo AS integer) + 1 FROM p AS x"},
      {"SELECT preco / v FROM p", "SELECT CAST(preco AS REAL) / tessela_divisor(v) FROM p",
       "SELECT preco / v FROM p"},
      {"SELECT ISNULL(codigo, 0) FROM p", "SELECT ifnull(codigo, CAST(0 AS TEXT)) FROM p",
       "SELECT COALESCE(codigo, CAST(0 AS text)) FROM p"},
      {"SELECT 1 FROM p WHERE d >= '05/03/2024'",
       "SELECT 1 FROM p WHERE d >= '2024-03-05 00:00:00'",
       "SELECT 1 FROM p WHERE d >= CAST('2024-03-05 00:00:00' AS timestamp(0))"},
      {"SELECT 1 FROM p WHERE d < GETDATE() - 1",
       "SELECT 1 FROM p WHERE d < datetime(julianday(tessela_getdate()) - (1))",
       "SELECT 1 FROM p WHERE d < (COALESCE(CAST(NULLIF(current_setting('tessela.now', true), '') "
       "AS timestamp(0)), LOCALTIMESTAMP(0)) - CAST(1 AS double precision) * INTERVAL '1 day')"},
      {"SELECT CONVERT(INT, preco) FROM p", "SELECT tessela_int(preco) FROM p",
       "SELECT CAST(trunc(preco) AS integer) FROM p"},
      // Names found through an outer query, a derived table, a CTE; by position in INSERT.
      {"SELECT (SELECT COUNT(*) FROM q WHERE q.a = x.codigo + 1) FROM p x",
       "SELECT (SELECT count(*) FROM q WHERE q.a = tessela_int(x.codigo) + 1) FROM p AS x",
       "SELECT (SELECT count(*) FROM q WHERE q.a = CAST(x.codigo AS integer) + 1) FROM p AS x"},
      {"SELECT s.n + s.c FROM (SELECT nome AS n, codigo c FROM p) s",
       "SELECT s.n || s.c FROM (SELECT nome AS n, codigo AS c FROM p) AS s",
       "SELECT s.n || s.c FROM (SELECT nome AS n, codigo AS c FROM p) AS s"},
      {"WITH w (k) AS (SELECT codigo FROM p) SELECT k + 1 FROM w",
       "WITH w (k) AS (SELECT codigo FROM p) SELECT tessela_int(k) + 1 FROM w",
       "WITH w (k) AS (SELECT codigo FROM p) SELECT CAST(k AS integer) + 1 FROM w"},
      {"UPDATE p SET d = '05/03/2024' WHERE codigo = 1",
       "UPDATE p SET d = '2024-03-05 00:00:00' WHERE tessela_int(codigo) = 1",
       "UPDATE p SET d = CAST('2024-03-05 00:00:00' AS timestamp(0)) WHERE CAST(codigo AS "
       "integer) = 1"},
      {"INSERT INTO p VALUES ('a', 'b', 1, 2.5, '05/03/2024')",
       "INSERT INTO p VALUES ('a', 'b', 1, 2.5, '2024-03-05 00:00:00')",
       "INSERT INTO p VALUES ('a', 'b', 1, 2.5, CAST('2024-03-05 00:00:00' AS timestamp(0)))"},
      // Untyped, or a name two tables have: as without a catalog.
      {"SELECT a + b FROM q", "SELECT a + b FROM q", "SELECT a + b FROM q"},
      {"SELECT codigo + 1 FROM p, p AS y", "SELECT codigo + 1 FROM p, p AS y",
       "SELECT codigo + 1 FROM p, p AS y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The catalog is passed by address and is the same object for both engines, so a type found
    // for one is the type found for the other, and only the written form may differ.
    EXPECT_EQ(translate(c.in, Target::kSqlite, &catalog), c.sqlite);
    EXPECT_EQ(translate(c.in, Target::kPostgresql, &catalog), c.postgresql);
  }
}

TEST(DialectTypedText, DateLiteralsReadByTheTypeTheyMeet) {
  // A literal, the type it is compared with or stored as, and the date-time read from it. The same
  // text can stand twice with different types, as "2024-03-05" does: it is 3 May for datetime and
  // 5 March for datetime2.
  struct Case {
    const char* text;
    ValueType type;
    const char* read;  // "" for none
  };
  constexpr ValueType kDt = ValueType::kDateTime, kDt2 = ValueType::kDateTime2;
  // The year-day-month rule decides which dates exist at all: for datetime "2024-13-05" is 13 May,
  // while "2024-03-13" would need a month 13 and gives nothing. A blank text is the first of
  // January 1900. A fraction of a second is dropped. The two separators in a dotted or dashed date
  // have to be the same character, so "05.03-2024" is not read.
  const Case cases[] = {
      {"05/03/2024", kDt, "2024-03-05 00:00:00"},
      {"05/03/2024 10:20", kDt2, "2024-03-05 10:20:00"},
      {"2024-03-05", kDt, "2024-05-03 00:00:00"},  // year, day, month for datetime
      {"2024-03-05 10:20:30", kDt, "2024-05-03 10:20:30"},
      {"2024-13-05", kDt, "2024-05-13 00:00:00"},
      {"2024-03-13", kDt, ""},
      {"2024-03-05", kDt2, "2024-03-05 00:00:00"},
      {"2024-03-05T10:20:30", kDt, "2024-03-05 10:20:30"},  // the same for every type
      {"2024-03-05T10:20:30.123", kDt, "2024-03-05 10:20:30"},
      {"20240305", kDt, "2024-03-05 00:00:00"},
      {"  ", kDt2, "1900-01-01 00:00:00"},
      {"31/02/2024", kDt2, ""},
      {"abc", kDt, ""},
      // Dots or dashes for the slashes: day first for every type.
      {"05.03.2024", kDt, "2024-03-05 00:00:00"},
      {"5-3-2024 10:20", kDt2, "2024-03-05 10:20:00"},
      {"05.03.2024 10:20:30", kDt, "2024-03-05 10:20:30"},
      {"05.03-2024", kDt, ""},
      {"05.03/2024", kDt2, ""},
      {"31.04.2024", kDt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // An empty optional means the text is no date for this type. It is turned into "" so that both
    // outcomes can be compared with the one field.
    std::optional<Date> d = read_datetime_literal(c.text, c.type);
    EXPECT_EQ(d ? d->iso() : "", c.read);
  }
}

// The cache serves a text only to the catalog generation it was written for.
TEST(DialectTypedText, TheCacheFollowsTheCatalogsGeneration) {
  FixedCatalog catalog;
  const std::string sql = "SELECT codigo + 1 FROM p";
  // Without a catalog first, so an untyped text is already cached when the next line asks for the
  // same SQL with one. Were the catalog no part of the lookup, that call would get codigo + 1
  // without the conversion.
  EXPECT_EQ(translate(sql, Target::kSqlite), "SELECT codigo + 1 FROM p");
  EXPECT_EQ(translate(sql, Target::kSqlite, &catalog), "SELECT tessela_int(codigo) + 1 FROM p");
  catalog.retype_codigo(ValueType::kInteger);
  EXPECT_EQ(translate(sql, Target::kSqlite, &catalog), "SELECT codigo + 1 FROM p");
  // Back to the first type, but not to the first generation: the number goes from 7 to 8 to 9. The
  // text comes out as it did at 7 because it is worked out for the type anew.
  catalog.retype_codigo(ValueType::kText);
  EXPECT_EQ(translate(sql, Target::kSqlite, &catalog), "SELECT tessela_int(codigo) + 1 FROM p");
  // The typed translations in between must not have replaced the text kept for callers without a
  // catalog.
  EXPECT_EQ(translate(sql, Target::kSqlite), "SELECT codigo + 1 FROM p");
}

// ---- Numbers lifted out of the text into markers: which ones, where their markers stand
// among the caller's, and the cache of shapes.

struct LiftCase {
  // The SQL Server text, which may hold the caller's own markers as well as numbers to lift.
  const char* in;
  const char* out;  // SQLite's text
  // The place of the marker, counted from zero over all the markers of the generated text, and the
  // number that belongs there. For b = ? AND c IN (1, -2) the caller's marker is 0, so the lifted
  // ones are {1, 1} and {2, -2}.
  std::vector<std::pair<std::size_t, std::int32_t>> lifted;
};

// Calls the overload of translate that reports lifted numbers and copies them into plain pairs,
// which EXPECT_EQ can compare and print. The generated text goes to *out, which must not be null;
// it is overwritten at each call, so a test can use one string throughout.
std::vector<std::pair<std::size_t, std::int32_t>> lifted_of(std::string_view sql, Target target,
                                                            std::string* out) {
  std::vector<Lifted> lifted;
  *out = translate(sql, target, lifted);
  std::vector<std::pair<std::size_t, std::int32_t>> pairs;
  for (const Lifted& l : lifted) pairs.emplace_back(l.marker, l.value);
  return pairs;
}

TEST(DialectLift, ComparedAndSetNumbersOnly) {
  // Numbers are lifted where they are compared with something or assigned whole, and the places
  // run on through the script: in the two-statement case the caller's marker is 1 and the last
  // number is {2, 2}. A sign belongs to its number, so c = -1 gives the value -1 and a plain
  // marker. In the UPDATE, b = b + 1 keeps its 1 because that is arithmetic. A comparison inside
  // CASE is lifted under WHERE, but stays as written in a select list.
  const LiftCase cases[] = {
      {"select id, Nome from VX_Menu where rEscopo = 1234 order by Ordem, id",
       "SELECT id, Nome FROM VX_Menu WHERE rEscopo = ? ORDER BY Ordem, id",
       {{0, 1234}}},
      // The caller's markers keep their places among the lifted ones.
      {"SELECT a FROM t WHERE b = ? AND c IN (1, -2) AND d BETWEEN ? AND 5 AND 0 < e",
       "SELECT a FROM t WHERE b = ? AND c IN (?, ?) AND d BETWEEN ? AND ? AND ? < e",
       {{1, 1}, {2, -2}, {4, 5}, {5, 0}}},
      {"SELECT a FROM t WHERE b = 1; SELECT c FROM u WHERE d = ? AND e = 2",
       "SELECT a FROM t WHERE b = ?; SELECT c FROM u WHERE d = ? AND e = ?",
       {{0, 1}, {2, 2}}},
      {"UPDATE t SET a = 5, b = b + 1, c = -1 WHERE id = 7",
       "UPDATE t SET a = ?, b = b + 1, c = ? WHERE id = ?",
       {{0, 5}, {1, -1}, {2, 7}}},
      {"DELETE FROM t WHERE id IN (3, 4)", "DELETE FROM t WHERE id IN (?, ?)", {{0, 3}, {1, 4}}},
      {"SELECT a FROM t JOIN u ON u.id = t.id AND u.k = 3 GROUP BY a HAVING COUNT(*) > 2",
       "SELECT a FROM t INNER JOIN u ON u.id = t.id AND u.k = ? GROUP BY a HAVING count(*) > ?",
       {{0, 3}, {1, 2}}},
      {"SELECT a FROM t WHERE b IN (SELECT TOP 1 b FROM u WHERE c = 4 ORDER BY 1)",
       "SELECT a FROM t WHERE b IN (SELECT b FROM u WHERE c = ? ORDER BY 1 LIMIT 1)",
       {{0, 4}}},
      {"INSERT INTO t (a, b) SELECT 1, b FROM u WHERE c = 6",
       "INSERT INTO t (a, b) SELECT 1, b FROM u WHERE c = ?",
       {{0, 6}}},
      {"SELECT a FROM t WHERE a = 2147483647 OR a = -2147483647",
       "SELECT a FROM t WHERE a = ? OR a = ?",
       {{0, 2147483647}, {1, -2147483647}}},
      // Kept: a TOP, select-list items, CASE results, ordinals, function arguments, decimals,
      // numbers past 32 bits, arithmetic, VALUES, and definitions (which take no markers).
      {"SELECT TOP 5 a, 1 AS one, CASE WHEN b = 1 THEN 2 END FROM t ORDER BY 1",
       "SELECT a, 1 AS one, CASE WHEN b = 1 THEN 2 END FROM t ORDER BY 1 LIMIT 5",
       {}},
      {"SELECT a FROM t WHERE a = 1.5 OR a = 1e3 OR a = 3000000000 OR a = b + 1 OR a = 007 OR a = "
       "-0",
       "SELECT a FROM t WHERE a = 1.5 OR a = 1e3 OR a = 3000000000 OR a = b + 1 OR a = 007 OR a = "
       "-0",
       {}},
      {"SELECT a FROM t WHERE SUBSTRING(a, 2, 3) = 'x' AND ISNULL(b, 0) = 7",
       "SELECT a FROM t WHERE tessela_substring(a, 2, 3) COLLATE TESSELA_CI_AS = 'x' AND "
       "ifnull(b, 0) = ?",
       {{0, 7}}},
      {"SELECT a FROM t WHERE a LIKE '5%' AND CASE WHEN b = 1 THEN 2 ELSE 3 END = 2",
       "SELECT a FROM t WHERE tessela_like(a, '5%') AND CASE WHEN b = ? THEN 2 ELSE 3 END = ?",
       {{0, 1}, {1, 2}}},
      {"INSERT INTO t (a) VALUES (5)", "INSERT INTO t (a) VALUES (5)", {}},
      {"CREATE INDEX i ON t (a) WHERE b = 1", "CREATE INDEX i ON t (a) WHERE b = 1", {}},
      {"CREATE VIEW v AS SELECT a FROM t WHERE b = 1",
       "CREATE VIEW v AS SELECT a FROM t WHERE b = 1",
       {}},
  };
  for (const LiftCase& c : cases) {
    SCOPED_TRACE(c.in);
    // Around both passes, so a refusal is reported for its case and the cases after it still run.
    try {
      std::string out;
      // Twice: made, then read from the cache of shapes.
      for (int pass = 0; pass < 2; ++pass) {
        // Both passes have to give the same pairs. The second one shows that the values are found
        // again from the text itself when the generated text is already in the cache.
        EXPECT_EQ(lifted_of(c.in, Target::kSqlite, &out), c.lifted);
        EXPECT_EQ(out, c.out);
      }
    } catch (const Failure& f) {
      ADD_FAILURE() << f.description();
    }
  }
}

// With each lifted value written back into its marker, the text is the one written without
// lifting: a bound number compares as its literal would.
TEST(DialectLift, ValuesWrittenBackGiveTheTextWithItsLiterals) {
  // The inputs put signed numbers on either side of the comparison and in SET. What could go wrong
  // is the sign: left in the text it would give -? and, once the value is written back, two signs
  // or none.
  for (const char* sql :
       {"SELECT a FROM t WHERE -1 = b", "SELECT a FROM t WHERE 1 = b",
        "SELECT a FROM t WHERE b = -1", "SELECT a FROM t WHERE -2 < b + 'x'",
        "SELECT a FROM t WHERE b IN (-1, 2)", "UPDATE t SET a = -3 WHERE -4 <> b"}) {
    SCOPED_TRACE(sql);
    std::string out;
    const auto lifted = lifted_of(sql, Target::kSqlite, &out);
    // Without this check the test would prove nothing when no number was lifted, as the text would
    // then already hold its literals and match.
    ASSERT_FALSE(lifted.empty());
    std::string back;
    std::size_t next = 0;
    // Puts the values back from left to right, the nth marker taking the nth lifted number. This
    // holds because the inputs have no markers of their own and no question mark inside a literal.
    // For b IN (?, ?) with -1 and 2 the result is b IN (-1, 2).
    for (char c : out) {
      if (c == '?' && next < lifted.size()) {
        back += std::to_string(lifted[next++].second);
      } else {
        back += c;
      }
    }
    // The overload without a list lifts nothing, so its text has the literals in place and is what
    // the rebuilt text must equal.
    EXPECT_EQ(back, translate(sql, Target::kSqlite));
  }
}

TEST(DialectLift, TextsOfOneShapeShareTheirEngineText) {
  std::string out;
  // One expected text serves both engines, because these plain comparisons are written alike for
  // SQLite and PostgreSQL. The loop also shows that lifting does not depend on the engine.
  for (Target target : {Target::kSqlite, Target::kPostgresql}) {
    // The numbers differ in length and sign: one engine text, each text's own values.
    for (int id : {7, 12345, 0, 1000000}) {
      // For 7 the text is p = 7 AND q <> -8 AND r = ?, which lifts {0, 7} and {1, -8} and leaves
      // the caller's marker at place 2. The second number is one greater before its sign, so an id
      // of 0 gives -1 and not the -0 that would stay in the text.
      const std::string sql = "SELECT id FROM m WHERE p = " + std::to_string(id) + " AND q <> -" +
                              std::to_string(id + 1) + " AND r = ?";
      EXPECT_EQ(lifted_of(sql, target, &out),
                (std::vector<std::pair<std::size_t, std::int32_t>>{{0, id}, {1, -(id + 1)}}));
      EXPECT_EQ(out, "SELECT id FROM m WHERE p = ? AND q <> ? AND r = ?");
    }
    // A number the text keeps is part of what it shares: each TOP its own text.
    EXPECT_TRUE(lifted_of("SELECT TOP 3 a FROM t WHERE b = 1", target, &out).size() == 1);
    // Looks for the LIMIT alone, since that is the part which must follow the number in TOP.
    // Served from the text made for TOP 3, the query with TOP 4 would return one row too few.
    EXPECT_NE(out.find("LIMIT 3"), std::string::npos) << out;
    EXPECT_TRUE(lifted_of("SELECT TOP 4 a FROM t WHERE b = 1", target, &out).size() == 1);
    EXPECT_NE(out.find("LIMIT 4"), std::string::npos) << out;
    // Where the same place holds a number that cannot be lifted, it stays in the text.
    EXPECT_TRUE(lifted_of("SELECT a FROM t WHERE b = 1.25", target, &out).empty());
    EXPECT_EQ(out, "SELECT a FROM t WHERE b = 1.25");
    EXPECT_TRUE(lifted_of("SELECT a FROM t WHERE b = 4000000000", target, &out).empty());
    // 4000000000 does not fit the signed 32-bit value that a lifted number is carried in, so it
    // remains a literal; lifting it would overflow.
    EXPECT_EQ(out, "SELECT a FROM t WHERE b = 4000000000");
    // Runs after the two numbers that had to stay in the same place, to show that they did not
    // spoil the shape: a 9 there is lifted as before.
    EXPECT_EQ(lifted_of("SELECT a FROM t WHERE b = 9", target, &out).size(), 1u);
    EXPECT_EQ(out, "SELECT a FROM t WHERE b = ?");
    // Nor does a number the engine would write back otherwise (-0, 007) take a shape's marker.
    EXPECT_EQ(lifted_of("UPDATE t SET a = -5", target, &out).size(), 1u);
    EXPECT_TRUE(lifted_of("UPDATE t SET a = -0", target, &out).empty());
    EXPECT_EQ(out, "UPDATE t SET a = -0");
    EXPECT_TRUE(lifted_of("UPDATE t SET a = 007", target, &out).empty());
    EXPECT_EQ(out, "UPDATE t SET a = 007");
    // The same shape in a literal or a name is another text.
    EXPECT_TRUE(lifted_of("SELECT a FROM t WHERE b = '9'", target, &out).empty());
    // The quotes make it a text and not a number, so it is neither lifted nor given the marker of
    // b = 9, which was translated just before.
    EXPECT_EQ(out, "SELECT a FROM t WHERE b = '9'");
  }
  // A refusal is a refusal whatever its numbers, and leaves nothing behind.
  std::vector<Lifted> lifted{{0, 1}};
  for (const char* sql :
       {"SELECT TOP 5 PERCENT a FROM t WHERE b = 1", "SELECT TOP 6 PERCENT a FROM t WHERE b = 2"}) {
    // The second text differs from the first only in its numbers and would share its shape, so it
    // shows that a refused shape does not come back as an accepted one. The failure's number is
    // compared, not its wording.
    EXPECT_EQ(testing::failure_number([&] { translate(sql, Target::kSqlite, lifted); }),
              -2147217900);
  }
}

// ---- The generated text run on every provider: each SQL Server SELECT's answer, read back
// through a temporary table made natively from the generated text.

using tessela::testing::provider_name;
using tessela::testing::provider_ready;
using tessela::testing::ProviderContext;
using tessela::testing::providers;

// Opens a connection for each test and provider and creates two small tables there. The helper
// value() translates a SELECT, lets the engine answer it natively and reads the answer back.
// LiftedRun builds on this class and uses the same connection and target.
class DialectRun : public ::testing::TestWithParam<ProviderContext> {
 protected:
  // The order is fixed: the connection comes first, then the target taken from its engine, then
  // the table statements, which are translated for that target. With the wrong target the first
  // CREATE TABLE could already fail.
  void SetUp() override {
    // GTEST_SKIP returns from this function, so conn is still empty when a provider is not ready.
    // A derived SetUp goes on running after that and has to check for the skip itself.
    if (!provider_ready(GetParam())) GTEST_SKIP();
    conn = testing::open_connection(GetParam().connection_string(dir.path()));
    target = conn->provider().engine() == "postgresql" ? Target::kPostgresql : Target::kSqlite;
    // dlu has rows for the ids 1 and 3 but none for 2, so a join leaves Bruno out. The dates sit
    // at edges: the last day of January, the first of March in a leap year, and one second before
    // the new year, where adding a month, a day or an hour carries over.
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
    // value() is called many times on one connection, and the temporary table of the call before
    // is still there; without the DROP the CREATE would fail on its name.
    conn->execute_native("DROP TABLE IF EXISTS dlr");
    // Only the SELECT is translated. The words around it are already in the engines' own syntax,
    // as SQL Server has no CREATE TEMP TABLE ... AS, so the joined text is run natively.
    conn->execute_native("CREATE TEMP TABLE dlr AS " + translate(sql_server_select, target));
    auto rs = testing::open_set(conn, "SELECT * FROM dlr");
    if (rs->IsEOF()) return "";
    Variant v = rs->Value(0);
    // A null becomes the word NULL, which keeps it apart from the "" returned when there is no
    // row.
    return v.is_null() ? "NULL" : v.to_string();
  }

  // Declared before conn on purpose or not, the order matters: members are destroyed in reverse,
  // so the connection is released before the directory its files may lie in.
  test::TempDir dir;
  Ref<Connection> conn;
  Target target = Target::kSqlite;
};

TEST_P(DialectRun, AnswersAsSqlServer) {
  // DATEDIFF counts the boundaries crossed and not the time passed. From 2023-12-31 23:59:59 to
  // 2024-01-31 10:20:30 is one year, and 31 days of 24 hours less 13, so 731 hours; from a
  // Saturday to the next day is one week. Adding a month to 31 January 2024 stops at the 29th of
  // February. In the UNION the TOP 1 limits the first part alone, which gives 1 + 2 = 3 rows.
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

// The target is named by its alias both after UPDATE and in SET, and the new value reads columns
// of both tables. Ids 1 and 3 find one row each in dlu and both pass w > 10: 50 + 5 and 90 + 9.
// Row 2 has no match and has to keep its 7.
TEST_P(DialectRun, UpdateFromJoinChangesEachTargetRowOnce) {
  conn->execute_native(translate(
      "UPDATE t SET t.v = u.w + t.v FROM dlt t INNER JOIN dlu u ON u.id = t.id WHERE u.w > 10",
      target));
  EXPECT_EQ(value("SELECT SUM(v) AS v FROM dlt"), "161");  // 55 + 7 + 99
}

// Runs the tests of this fixture once for each provider in the list, with the provider's name in
// the test's name. Without an instantiation the TEST_P bodies would be left out of the run.
INSTANTIATE_TEST_SUITE_P(Providers, DialectRun, ::testing::ValuesIn(providers()), provider_name);

// ---- Statements run through the connection: typed from its tables' declared columns.

class DialectTyped : public ::testing::TestWithParam<ProviderContext> {
 protected:
  // The statements here go through Execute and not execute_native, so the layer sees them with the
  // declared column types. The CREATE TABLE has to come first: the inserts after it hold literals
  // such as '05/03/2024' that are read by the type of column d.
  void SetUp() override {
    if (!provider_ready(GetParam())) GTEST_SKIP();
    conn = testing::open_connection(GetParam().connection_string(dir.path()));
    // Kept for the few places where the expected wording or answer depends on the engine.
    sqlite = conn->provider().engine() != "postgresql";
    for (const char* s :
         {"CREATE TABLE dtp (id INT PRIMARY KEY, nome VARCHAR(20), codigo VARCHAR(10), "
          "d DATETIME2(0), v INT, p DECIMAL(10, 2))",
          // A date-time column reads its literals as datetime2 does: yyyy-mm-dd is ISO,
          // dd/mm/yyyy day first.
          "INSERT INTO dtp VALUES (1, 'Ana', '12', '2024-03-05 10:00:00', 5, 7.00)",
          "INSERT INTO dtp (id, nome, codigo, d, v, p) VALUES (2, 'Bruno', '07', '05/03/2024', 7, "
          "2.5)",
          "INSERT INTO dtp VALUES (3, 'Carla', NULL, '20240503', 9, NULL)"})
      conn->Execute(s);
  }

  // The first column of the first row as text ("NULL"; "" without rows), or "error: " and
  // the failure's text.
  std::string value(const std::string& sql) {
    // A failure becomes part of the returned text, so a table of cases can expect an error just as
    // it expects a value. The prefix keeps the two apart, and some tests check that prefix alone
    // when the engines word the failure differently.
    try {
      // Opened through the connection with the SQL Server text as it is: typing, translation and
      // execution all lie on this path, unlike in DialectRun, where the text is translated
      // beforehand without types.
      auto rs = testing::open_set(conn, sql);
      if (rs->IsEOF()) return "";
      Variant v = rs->Value(0);
      return v.is_null() ? "NULL" : v.to_string();
    } catch (const Failure& f) {
      return "error: " + f.description();
    }
  }

  test::TempDir dir;
  Ref<Connection> conn;
  bool sqlite = true;
};

// Each query depends on a declared type for its answer. codigo holds '12', '07' and NULL as text:
// joined to a text, '0' + '07' is 007, but met by a number it is converted, so '07' + 1 is 8 and
// codigo = 7 finds row 2.
TEST_P(DialectTyped, AnswersAsSqlServerTypesThem) {
  // In the long ISNULL case p is NULL and gives way to 2.7, but NULLIF(v, 9) is a whole number, so
  // its 2.7 is cut to 2; 4.7 times 10 is 47. Averages of whole numbers cut toward zero: 6 and 9
  // give 7, and -6 and -9 give -7. Taking 1.5 days from 5 March leaves noon on the 3rd.
  // CAST('2024-03-05' AS DATETIME) is 3 May, while style 120 in CONVERT reads it as 5 March.
  const Pair cases[] = {
      // + joins texts exactly where SQL Server's result is text.
      {"SELECT nome + codigo FROM dtp WHERE id = 1", "Ana12"},
      {"SELECT '0' + codigo FROM dtp WHERE id = 2", "007"},
      {"SELECT CAST(v AS VARCHAR(5)) + codigo FROM dtp WHERE id = 1", "512"},
      {"SELECT ISNULL(codigo, 'x') + nome FROM dtp WHERE id = 3", "xCarla"},
      {"SELECT nome + ' ' + codigo + '/' + CAST(v + 1 AS VARCHAR(3)) FROM dtp WHERE id = 2",
       "Bruno 07/8"},
      // A text met by a number is that number; ISNULL gives its first argument's type.
      {"SELECT codigo + 1 FROM dtp WHERE id = 2", "8"},
      {"SELECT v + codigo FROM dtp WHERE id = 1", "17"},
      {"SELECT id FROM dtp WHERE codigo = 7", "2"},
      {"SELECT ISNULL(codigo, 0) FROM dtp WHERE id = 3", "0"},
      {"SELECT ISNULL(codigo, 0) + 'x' FROM dtp WHERE id = 3", "0x"},
      {"SELECT CONVERT(INT, (ISNULL(p, 2.7) + ISNULL(NULLIF(v, 9), 2.7)) * 10) FROM dtp "
       "WHERE id = 3",
       "47"},
      {"SELECT id FROM dtp WHERE codigo IN (7, 8)", "2"},
      {"SELECT COUNT(*) FROM dtp WHERE codigo BETWEEN 5 AND 10", "1"},
      // Integer division; a decimal divides with its fraction; CONVERT(INT, ...) truncates.
      {"SELECT v / 2 FROM dtp WHERE id = 1", "2"},
      {"SELECT CONVERT(INT, p / 2 * 10) FROM dtp WHERE id = 1", "35"},
      {"SELECT CONVERT(INT, 7.9)", "7"},
      {"SELECT CONVERT(INT, p * -1.3) FROM dtp WHERE id = 1", "-9"},
      {"SELECT AVG(v + id) FROM dtp WHERE id < 3", "7"},
      {"SELECT AVG(0 - v - id) FROM dtp WHERE id < 3", "-7"},
      // Date-time literals read by the rules of the type they meet.
      {"SELECT COUNT(*) FROM dtp WHERE d >= '05/03/2024' AND d < '06/03/2024'", "2"},
      {"SELECT id FROM dtp WHERE d = '2024-05-03'", "3"},
      {"SELECT id FROM dtp WHERE d BETWEEN '2024-03-05T09:00:00' AND '2024-03-05 11:00'", "1"},
      {"SELECT CONVERT(CHAR(10), CAST('2024-03-05' AS DATETIME), 103)", "03/05/2024"},
      {"SELECT CONVERT(CHAR(10), CAST('2024-03-05' AS DATE), 103)", "05/03/2024"},
      {"SELECT CONVERT(CHAR(10), CONVERT(DATETIME, '2024-03-05', 120), 103)", "05/03/2024"},
      {"SELECT CONVERT(CHAR(10), CAST('20240305' AS DATETIME), 103)", "05/03/2024"},
      {"SELECT CONVERT(CHAR(10), DATEADD(day, 1, '2024-03-05'), 103)", "04/05/2024"},
      {"SELECT DATEDIFF(day, '2024-03-05', '05/04/2024')", "31"},
      // A text read as a date-time when the statement runs: day first too.
      {"SELECT CONVERT(CHAR(10), CAST(codigo + '/03/2024' AS DATETIME), 103) FROM dtp "
       "WHERE id = 2",
       "07/03/2024"},
      // A datetime plus or minus a number counts days, fractions included.
      {"SELECT CONVERT(CHAR(10), CAST('2024-03-05' AS DATETIME) + 1, 103)", "04/05/2024"},
      {"SELECT CONVERT(VARCHAR(19), CAST('20240305' AS DATETIME) - 1.5, 120)",
       "2024-03-03 12:00:00"},
      {"SELECT COUNT(*) FROM dtp WHERE d >= GETDATE() - 30", "0"},
      {"SELECT COUNT(*) FROM dtp WHERE d > GETDATE() - 36500", "3"},
  };
  for (const Pair& p : cases) {
    SCOPED_TRACE(p.in);
    EXPECT_EQ(value(p.in), p.out);
  }
}

// CHAR(n) and NCHAR(n) fill to n with blanks (which comparisons ignore); a DECIMAL(p, s) column
// is written as text with its s decimals, whatever the engine stored.
TEST_P(DialectTyped, TextOfFixedLengthAndOfFixedDecimals) {
  // The '|' joined at the end makes the filling visible: 'Ana' as CHAR(6) is followed by three
  // blanks, and 'Bruno' as NCHAR(2) is cut to 'Br'. The blanks must not disturb later steps, so
  // LEN still gives 3, the comparison with 'Ana' still holds, and the padded number and date still
  // convert back. The scale of p follows it through a derived table and through ISNULL, whose
  // first argument makes the result text.
  const Pair cases[] = {
      {"SELECT CAST(nome AS CHAR(6)) + '|' FROM dtp WHERE id = 1", "Ana   |"},
      {"SELECT CAST(nome AS NCHAR(2)) + '|' FROM dtp WHERE id = 2", "Br|"},
      {"SELECT CONVERT(CHAR(12), d, 103) + '|' FROM dtp WHERE id = 1", "05/03/2024  |"},
      {"SELECT CAST(codigo AS CHAR(4)) FROM dtp WHERE id = 3", "NULL"},
      {"SELECT id FROM dtp WHERE CAST(nome AS CHAR(10)) = 'Ana'", "1"},
      {"SELECT LEN(CAST(nome AS CHAR(10))) FROM dtp WHERE id = 1", "3"},
      {"SELECT CAST(v AS CHAR(3)) + '|' FROM dtp WHERE id = 1", "5  |"},
      {"SELECT CAST(CAST(v AS CHAR(4)) AS INT) + 1 FROM dtp WHERE id = 1", "6"},
      {"SELECT CONVERT(CHAR(10), CAST(CONVERT(CHAR(12), d, 103) AS DATETIME), 103) FROM dtp "
       "WHERE id = 1",
       "05/03/2024"},
      {"SELECT CAST(nome AS VARCHAR(10)) + '|' FROM dtp WHERE id = 1", "Ana|"},
      {"SELECT CAST(p AS VARCHAR(10)) FROM dtp WHERE id = 1", "7.00"},
      {"SELECT nome + ': ' + CONVERT(VARCHAR(10), p) FROM dtp WHERE id = 2", "Bruno: 2.50"},
      {"SELECT CAST(p AS CHAR(6)) + '|' FROM dtp WHERE id = 2", "2.50  |"},
      {"SELECT CAST(p AS VARCHAR(10)) FROM dtp WHERE id = 3", "NULL"},
      {"SELECT CAST(x.p AS VARCHAR(9)) FROM (SELECT p FROM dtp WHERE id = 1) x", "7.00"},
      {"SELECT ISNULL(CAST(NULL AS VARCHAR(9)), p) FROM dtp WHERE id = 2", "2.50"},
  };
  for (const Pair& p : cases) {
    SCOPED_TRACE(p.in);
    EXPECT_EQ(value(p.in), p.out);
  }
}

// Columns declared datetime and smalldatetime keep SQL Server's rules for them (yyyy-mm-dd is
// year, day, month; a number added counts days), told from date and datetime2 on every engine.
TEST_P(DialectTyped, DatetimeColumnsAreToldFromDatetime2) {
  // The same literal goes into columns of different types in one INSERT: e and s take it as 3 May,
  // d2 and d as 5 March. The values are therefore read column by column, not by one rule for the
  // statement.
  for (const char* s :
       {"CREATE TABLE dtd (id INT PRIMARY KEY, e DATETIME, s SMALLDATETIME, d2 DATETIME2, "
        "d DATE)",
        "INSERT INTO dtd VALUES (1, '2024-03-05', '2024-03-05 10:20', '2024-03-05', "
        "'2024-03-05')"})
    conn->Execute(s);
  // e holds 3 May, so '03.05.2024' finds it and '05.05.2024' does not. '2024-04-15' would be month
  // 15 under the datetime rule and fails instead of matching nothing. The last case needs the type
  // of e + 1 to stay datetime: '2024-04-05' is then read as 4 May, which is one day after e.
  const Pair cases[] = {
      {"SELECT CONVERT(VARCHAR(19), e, 120) FROM dtd", "2024-05-03 00:00:00"},
      {"SELECT CONVERT(VARCHAR(19), s, 120) FROM dtd", "2024-05-03 10:20:00"},
      {"SELECT CONVERT(VARCHAR(19), d2, 120) FROM dtd", "2024-03-05 00:00:00"},
      {"SELECT CONVERT(VARCHAR(10), d, 120) FROM dtd", "2024-03-05"},
      {"SELECT id FROM dtd WHERE e = '05.05.2024'", ""},
      {"SELECT id FROM dtd WHERE e = '03.05.2024' AND d = '05-03-2024'", "1"},
      {"SELECT id FROM dtd WHERE e = '2024-04-15'",
       "error: Conversion failed when converting date and/or time from character string."},
      {"SELECT CONVERT(VARCHAR(19), e + 1, 120) FROM dtd", "2024-05-04 00:00:00"},
      {"SELECT CONVERT(VARCHAR(19), s - 2, 120) FROM dtd", "2024-05-01 10:20:00"},
      {"SELECT id FROM dtd WHERE e + 1 = '2024-04-05'", "1"},
  };
  for (const Pair& p : cases) {
    SCOPED_TRACE(p.in);
    EXPECT_EQ(value(p.in), p.out);
  }
  // date and datetime2 still take no number.
  EXPECT_EQ(value("SELECT COUNT(*) FROM dtd WHERE d2 + 1 > e"),
            "error: O operador + entre date ou datetime2 e um número não é suportado no " +
                std::string(sqlite ? "SQLite" : "PostgreSQL"));
}

// UPDATE ... FROM naming the target again: its columns are that table's, typed.
TEST_P(DialectTyped, UpdateFromTheTargetTypesItsColumns) {
  // dto has the ids 1 and 2, so row 3 of dtp joins nothing and neither update touches it.
  conn->Execute("CREATE TABLE dto (id INT PRIMARY KEY, n INT)");
  conn->Execute("INSERT INTO dto VALUES (1, 1), (2, 2)");
  // dtp is both the target and a table in FROM, and its columns are written without a prefix in
  // SET. The two sums have to be typed differently: nome + codigo joins 'Ana' and '12', while v +
  // codigo adds 5 and 12.
  conn->Execute(
      "UPDATE dtp SET nome = nome + codigo, v = v + codigo FROM dtp JOIN dto ON dto.id = dtp.id "
      "WHERE dtp.id = 1");
  // The same through an alias: x is no table name, and its columns are typed by following x to dtp
  // in the FROM clause. For row 2 that is 7 + '07', so 14 and not a joined text.
  conn->Execute(
      "UPDATE x SET v = x.v + x.codigo FROM dtp x JOIN dto ON dto.id = x.id WHERE "
      "dto.n = 2");
  EXPECT_EQ(value("SELECT nome + '/' + CAST(v AS VARCHAR(5)) FROM dtp WHERE id = 1"), "Ana12/17");
  EXPECT_EQ(value("SELECT v FROM dtp WHERE id = 2"), "14");
}

TEST_P(DialectTyped, WritesReadLiteralsByTheColumnsType) {
  // The literal is assigned and not compared, and is still read day first as the column's type
  // asks: 6 March, with its missing seconds as zero.
  conn->Execute("UPDATE dtp SET d = '06/03/2024 08:30' WHERE id = 3");
  EXPECT_EQ(value("SELECT CONVERT(VARCHAR(19), d, 120) FROM dtp WHERE id = 3"),
            "2024-03-06 08:30:00");
  // Row 2 got its date from the fixture's INSERT with a column list, so this reads back what that
  // statement made of '05/03/2024', and shows that the UPDATE above changed no other row.
  EXPECT_EQ(value("SELECT CONVERT(VARCHAR(19), d, 120) FROM dtp WHERE id = 2"),
            "2024-03-05 00:00:00");
}

// Covers two moments of failure: a date literal is found unreadable while the text is being
// translated, but nome + 1 fails in the engine, when the row with 'Ana' is read. The wording can
// be promised on every engine for the first kind only.
TEST_P(DialectTyped, ConversionFailuresAreSqlServers) {
  // Texts met by a date-time fail before the statement runs, on every engine.
  for (const char* sql :
       {"SELECT id FROM dtp WHERE d = 'abc'", "SELECT id FROM dtp WHERE d < '31/02/2024'",
        "UPDATE dtp SET d = '2024-13-01' WHERE id = 1"}) {
    SCOPED_TRACE(sql);
    // Here '2024-13-01' fails because d is a datetime2 column and 13 is its month; under the
    // datetime rule it would have been 13 January.
    EXPECT_EQ(value(sql),
              "error: Conversion failed when converting date and/or time from character string.");
  }
  // A text that is no number, met by one: SQL Server's words on SQLite, PostgreSQL's own there.
  const std::string got = value("SELECT nome + 1 FROM dtp WHERE id = 1");
  // Checks that the query failed at all, whatever the words; the exact sentence is looked for on
  // SQLite alone. It is a search and not a comparison, so the engine may put text around it.
  EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
  if (sqlite) {
    EXPECT_NE(
        got.find("Conversion failed when converting the varchar value 'Ana' to data type int."),
        std::string::npos)
        << got;
  }
  EXPECT_EQ(value("SELECT v FROM dtp WHERE id = 1"), "5");  // nothing lost
}

// A division or remainder by zero fails, whole or with fractions; NULL divides into NULL.
TEST_P(DialectTyped, DivisionByZeroFails) {
  // The divisors become zero from the data of row 1, where v is 5 and id is 1, as well as from
  // literals. The last query has the division in its WHERE clause. SQLite itself answers NULL for
  // a division by zero, so without the guard in the generated text these would quietly return a
  // null or no row.
  for (const char* sql :
       {"SELECT p / (v - 5) FROM dtp WHERE id = 1", "SELECT v / 0 FROM dtp WHERE id = 1",
        "SELECT v % (v - 5) FROM dtp WHERE id = 1", "SELECT p / 0.0 FROM dtp WHERE id = 1",
        "SELECT id FROM dtp WHERE v / (id - 1) > 0"}) {
    SCOPED_TRACE(sql);
    const std::string got = value(sql);
    EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
    if (sqlite) {
      EXPECT_NE(got.find("Divide by zero error encountered."), std::string::npos) << got;
    }
  }
  // Divisors that are not zero must be left alone by that guard: 2.5 / 0.5 is 5, 5 % 2 is 1 and 6
  // / 2 is 3. Where codigo is NULL the answer is NULL and not an error.
  const Pair cases[] = {
      {"SELECT v / 2 FROM dtp WHERE id = 1", "2"},
      {"SELECT p / 0.5 FROM dtp WHERE id = 2", "5"},
      {"SELECT v / codigo FROM dtp WHERE id = 3", "NULL"},
      {"SELECT v % (v - 3) FROM dtp WHERE id = 1", "1"},
      {"SELECT (v + 1) / (v - 3) FROM dtp WHERE id = 1", "3"},
  };
  for (const Pair& p : cases) {
    SCOPED_TRACE(p.in);
    EXPECT_EQ(value(p.in), p.out);
  }
}

// The types come from the columns here, not from a CAST in the text: d is declared DATETIME2, so d
// + 1 is refused although GETDATE() + 1 would be accepted. The expected message is put together
// from the construct and the engine's name.
TEST_P(DialectTyped, WhatSqlServerRefusesIsRefusedByName) {
  const std::string engine = sqlite ? "SQLite" : "PostgreSQL";
  const Pair cases[] = {
      {"SELECT d + 1 FROM dtp", "O operador + entre date ou datetime2 e um número"},
      {"SELECT GETDATE() - d FROM dtp", "O operador - entre duas datas"},
      {"SELECT id FROM dtp WHERE d = '5 de março de 2024'",
       "A data '5 de março de 2024' neste formato"},
  };
  for (const Pair& p : cases) {
    SCOPED_TRACE(p.in);
    EXPECT_EQ(value(p.in), "error: " + std::string(p.out) + " não é suportado no " + engine);
  }
}

// An identity is never given again: IDENT_CURRENT and the next insert go on from the last one
// given, even when its row was deleted; SCOPE_IDENTITY() is only this text's.
TEST_P(DialectTyped, IdentitiesGoOnPastADeletedLastRow) {
  // The order of the statements is the test: keys 1 and 2 are given, row 2 is deleted, and the
  // next key has to be 3. Taking the greatest key still in the table would give 2 again, and a
  // reference kept elsewhere to the deleted row would then point to the new one.
  conn->Execute("CREATE TABLE dti (id INT IDENTITY(1, 1) PRIMARY KEY, t VARCHAR(9))");
  // Before the first insert there is no last identity, and the answer is NULL, not zero.
  EXPECT_EQ(value("SELECT IDENT_CURRENT('dti')"), "NULL");
  conn->Execute("INSERT INTO dti (t) VALUES ('a')");
  conn->Execute("INSERT INTO dti (t) VALUES ('b')");
  conn->Execute("DELETE FROM dti WHERE id = 2");
  // The deleted row's key is still reported. The table is named in capitals here and with dbo.
  // further down, and both have to lead to the same table.
  EXPECT_EQ(value("SELECT IDENT_CURRENT('DTI')"), "2");
  // The connection has inserted rows by now, but in earlier texts. Reading the engine's last key
  // without regard to the text would give 2 here.
  EXPECT_EQ(value("SELECT SCOPE_IDENTITY()"), "NULL");
  // Insert and question travel in one text, so the key is known to the second statement. The
  // recordset holds the answer of the SELECT.
  EXPECT_EQ(value("INSERT INTO dti (t) VALUES ('c'); SELECT SCOPE_IDENTITY()"), "3");
  EXPECT_EQ(value("SELECT t FROM dti WHERE id = IDENT_CURRENT('dbo.dti')"), "c");
  // A table without an identity: its greatest key.
  EXPECT_EQ(value("SELECT IDENT_CURRENT('dtp')"), sqlite ? "3" : "NULL");
}

// The types are read once per table and forgotten when the schema changes: the same text then
// means what the new column types make it.
TEST_P(DialectTyped, ASchemaChangeRetypesTheSameText) {
  // The column is text at first, so a + a joins '2' and '2' into 22. After the table is made again
  // with an INT column the same text has to add, giving 4. The connection stays open throughout,
  // so types or generated text kept from the first run would show up as 22 or a failure.
  conn->Execute("CREATE TABLE dtc (a VARCHAR(5))");
  conn->Execute("INSERT INTO dtc VALUES ('2')");
  EXPECT_EQ(value("SELECT a + a FROM dtc"), "22");
  conn->Execute("DROP TABLE dtc");
  conn->Execute("CREATE TABLE dtc (a INT)");
  conn->Execute("INSERT INTO dtc VALUES (2)");
  EXPECT_EQ(value("SELECT a + a FROM dtc"), "4");
}

// One run of the DialectTyped tests for each provider; the fixture's SetUp skips those that are
// not ready.
INSTANTIATE_TEST_SUITE_P(Providers, DialectTyped, ::testing::ValuesIn(providers()), provider_name);
// Bound where they stood, the lifted numbers compare as the literals did: each query's answer
// through the layer against the same text with its literals, run natively.
class LiftedRun : public DialectRun {
 protected:
  // Adds the table lf to what the base class creates, using the connection and target that the
  // base SetUp has filled in.
  void SetUp() override {
    DialectRun::SetUp();
    // A skip in the base SetUp returns from that function alone, and this one would go on with an
    // empty connection. The check has to stand before the first use of conn.
    if (IsSkipped()) return;
    // The rows hold the edges that the queries ask for: a negative number, zero, the greatest
    // 32-bit integer, decimals and a floating point column. Column t has '5' and '05', equal as
    // numbers but not as texts, and 'abc', which is no number at all.
    for (const char* s :
         {"CREATE TABLE lf (id INT PRIMARY KEY, n INT, t VARCHAR(10), d NUMERIC(10, 2), r FLOAT)",
          "INSERT INTO lf VALUES (1, 5, '5', 1.50, 0.1)",
          "INSERT INTO lf VALUES (2, -3, '10', 2.25, 2.5)",
          "INSERT INTO lf VALUES (3, 2147483647, 'abc', -1.00, -7)",
          "INSERT INTO lf VALUES (4, 0, '05', 0, 0)"})
      conn->execute_native(translate(s, target));
  }

  // The first column of every row, joined by ","; "error" when the statement fails.
  static std::string column(const std::function<Ref<Recordset>()>& open) {
    // Opening and reading both lie inside the try, because an engine may meet a value it cannot
    // convert only when it reaches that row. Rows already collected are then dropped and the
    // result is just "error".
    try {
      Ref<Recordset> rs = open();
      std::string out;
      for (; !rs->IsEOF(); rs->MoveNext())
        out += (out.empty() ? "" : ",") + rs->Value(0).to_string();
      return out;
    } catch (const Failure&) {
      return "error";
    }
  }
  // The path under test: the connection gets the SQL Server text and lifts the numbers on its way
  // to the engine. params are the caller's own values, in the order of the caller's markers.
  std::string lifted(const std::string& sql, std::vector<Variant> params = {}) {
    return column([&] {
      return testing::open_set(conn, sql, adCmdText, adOpenStatic, adLockReadOnly, params);
    });
  }
  // The answer to compare with: translated without a list for lifted numbers and without a
  // catalog, then run natively, so the numbers stay literals and no column types are applied.
  std::string literal(const std::string& sql, std::vector<Variant> params = {}) {
    return column([&] { return conn->open_native(translate(sql, target), params); });
  }
};

TEST_P(LiftedRun, BoundNumbersCompareAsTheirLiterals) {
  // A query and the values for the markers the caller wrote. Lifted numbers are not listed, as the
  // caller knows nothing of them.
  struct Case {
    const char* sql;
    std::vector<Variant> params;
  };
  // With the caller's markers the values have to be interleaved: in id IN (1, ?, 3) AND n BETWEEN
  // ? AND 6 the engine gets five markers, and the caller's 2 and -3 belong at places 1 and 3,
  // between the lifted 1, 3 and 6. Rows 1 and 2 answer. A shift by one place would still run and
  // give other rows.
  const Case cases[] = {
      {"SELECT id FROM lf WHERE n = 5", {}},
      {"SELECT id FROM lf WHERE n = -3", {}},
      {"SELECT id FROM lf WHERE n > -4 AND n < 2147483647 ORDER BY id", {}},
      {"SELECT id FROM lf WHERE n IN (5, -3, 7) ORDER BY id", {}},
      {"SELECT id FROM lf WHERE n NOT BETWEEN -3 AND 4 ORDER BY id", {}},
      {"SELECT id FROM lf WHERE n / 2 = 2", {}},  // integer division on both sides
      // Decimals and floating point columns against whole numbers, and decimals (kept).
      {"SELECT id FROM lf WHERE d BETWEEN 1 AND 2", {}},
      {"SELECT id FROM lf WHERE d > -1 AND d < 2 ORDER BY id", {}},
      {"SELECT id FROM lf WHERE d = 1.5 OR d = 2.250", {}},
      {"SELECT id FROM lf WHERE r > 0 AND r < 3 ORDER BY id", {}},
      {"SELECT id FROM lf WHERE r = -7", {}},
      {"SELECT id FROM lf WHERE n = 5.0", {}},
      // The caller's own markers among the lifted numbers.
      {"SELECT id FROM lf WHERE n > ? AND id < 4 AND t = ? ORDER BY id", {Variant(-10), "10"}},
      {"SELECT id FROM lf WHERE id IN (1, ?, 3) AND n BETWEEN ? AND 6 ORDER BY id",
       {Variant(2), Variant(-3)}},
      {"SELECT COUNT(*) FROM lf a INNER JOIN lf b ON b.id = a.id + 1 AND b.n = -3 WHERE a.id = 1",
       {}},
      {"SELECT id FROM lf GROUP BY id HAVING COUNT(*) = 1 AND id > 2 ORDER BY id", {}},
      {"SELECT id FROM lf WHERE id = (SELECT TOP 1 id FROM lf WHERE n = 0)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Computed once from the literals and compared with two runs through the layer, so a wrong
    // answer that appears only on the reused plan is seen too.
    const std::string expected = literal(c.sql, c.params);
    EXPECT_EQ(lifted(c.sql, c.params), expected);
    // Once more, through the plan and the shape the first run left.
    EXPECT_EQ(lifted(c.sql, c.params), expected);
  }
  // What the literals give, for the record: no run above may hide a failure on both sides.
  EXPECT_EQ(lifted("SELECT id FROM lf WHERE n IN (5, -3, 7) ORDER BY id"), "1,2");
  // d is 1.50 in row 1, and that is the one value from 1 to 2. A bound number that turned the
  // comparison into one of whole numbers or of texts could add or lose a row here.
  EXPECT_EQ(lifted("SELECT id FROM lf WHERE d BETWEEN 1 AND 2"), "1");
  // A number against a text column converts the text, as SQL Server does, and 'abc' fails it.
  for (const char* sql :
       {"SELECT id FROM lf WHERE t = 5", "SELECT id FROM lf WHERE t = 05 ORDER BY id",
        "SELECT id FROM lf WHERE t > 5 ORDER BY id",
        "SELECT id FROM lf WHERE t IN (5, 10) ORDER BY id"}) {
    SCOPED_TRACE(sql);
    // These are compared with "error" and not with literal(), which translates without column
    // types and so does not ask for the conversion. Row 3 holds 'abc' and makes all four queries
    // fail, also when they are repeated.
    EXPECT_EQ(lifted(sql), "error");
    EXPECT_EQ(lifted(sql), "error");
  }
}

// The values are written through the layer and read back natively with literals, so an error in
// lifting cannot cancel itself out between the write and the read.
TEST_P(LiftedRun, SetNumbersAreStoredAsTheirLiterals) {
  // Three lifted integers go to columns of three types, INT, NUMERIC and FLOAT, and a fourth to
  // the WHERE clause. Each has to be stored as the column's own type, as its literal would be.
  conn->Execute("UPDATE lf SET n = -8, d = 3, r = 4 WHERE id = 1");
  conn->Execute("UPDATE lf SET n = 9 WHERE id = 2");
  EXPECT_EQ(literal("SELECT n FROM lf WHERE id IN (1, 2) ORDER BY id"), "-8,9");
  // Adds the two stored values, 3 and 4. Had they been kept as texts, the sum would show it as a
  // failure or another answer.
  EXPECT_EQ(literal("SELECT d + r FROM lf WHERE id = 1"), "7");
  // Into a text column: the number's digits, as the literal's.
  conn->Execute("UPDATE lf SET t = 12 WHERE id = 4");
  EXPECT_EQ(literal("SELECT t FROM lf WHERE id = 4"), "12");
  // The quotes are needed: compared with the number 12, the text column would be converted and row
  // 3 with 'abc' would fail the query.
  EXPECT_EQ(lifted("SELECT id FROM lf WHERE t = '12'"), "4");
  // A caller's value among lifted numbers is converted and checked for its own column: a
  // number into the text column, then a text too long for it (which the decimal column before
  // it would take), refused.
  conn->Execute("UPDATE lf SET n = 3, t = ? WHERE id = ?",
                std::vector<Variant>{Variant(77), Variant(4)});
  // After lifting, the UPDATE has its markers in the order n, t, id, with the 3 in the first. The
  // caller's 77 therefore belongs to the second marker and the 4 to the third. Checking n = 3
  // along with t shows that none of the three values has slipped into a neighbour's place.
  EXPECT_EQ(literal("SELECT t FROM lf WHERE id = 4 AND n = 3"), "77");
  // Any failure number will do, since the engines report a text that is too long in their own
  // ways. The value has 14 characters and the column takes 10.
  EXPECT_NE(testing::failure_number([&] {
              conn->Execute("UPDATE lf SET d = 4, t = ? WHERE id = 4",
                            std::vector<Variant>{Variant("123456789012.5")});
            }),
            0);
  // The refused UPDATE has left the row as it was.
  EXPECT_EQ(literal("SELECT t FROM lf WHERE id = 4"), "77");
}

// A caller's text whose markers get no values runs as it did before numbers were lifted:
// unbound, with its own literals.
TEST_P(LiftedRun, MarkersLeftWithoutValuesFailOrBindAsBefore) {
  // One number that can be lifted and one marker of the caller's, so the engine's text could have
  // two markers where the caller counts one. The checks below all turn on that difference.
  const std::string sql = "SELECT id FROM lf WHERE n = 5 AND id = ?";
  // Compared with the literal run and not with a fixed text, because the engines may differ in
  // what they do with a marker that has no value; the layer has to give the same outcome either
  // way.
  EXPECT_EQ(lifted(sql), literal(sql));
  EXPECT_EQ(lifted(sql, {Variant(1)}), "1");
  // Two values for the caller's one marker. The marker made for the 5 must not take up the extra
  // value and let the call succeed; the failure has to carry the same number as for a query with
  // one marker and nothing to lift.
  EXPECT_EQ(testing::failure_number([&] {
              testing::open_set(conn, sql, adCmdText, adOpenStatic, adLockReadOnly,
                                {Variant(1), Variant(2)});
            }),
            testing::failure_number([&] {
              testing::open_set(conn, "SELECT id FROM lf WHERE id = ?", adCmdText, adOpenStatic,
                                adLockReadOnly, {Variant(1), Variant(2)});
            }));
}

// LiftedRun inherits the fixture of DialectRun but not its tests, and as a suite of its own it
// needs its own instantiation.
INSTANTIATE_TEST_SUITE_P(Providers, LiftedRun, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::rs::dialect
