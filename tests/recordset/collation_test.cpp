// SQL Server's case-insensitive, accent-sensitive collation on SQLite, natively and through the
// SQLite ODBC driver: statements written in SQL Server's dialect, run on a database that
// `tessela schema` makes, give SQL Server's answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "conn/cconn.h"
#include "recordset/schema.h"
#include "support/provider_context.h"

namespace tessela::rs {
namespace {

using testing::ProviderContext;

std::vector<ProviderContext> sqlite_providers() {
  std::vector<ProviderContext> out;
  for (const ProviderContext& p : testing::providers())
    if (!testing::on_postgresql(p)) out.push_back(p);
  return out;
}

class Collation : public ::testing::TestWithParam<ProviderContext> {
 protected:
  void SetUp() override {
    if (!testing::provider_ready(GetParam())) return;
    // A folder per test: a pooled connection may outlive the test that opened it.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() /
           ("tessela-collation-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    conn_ = make<CConn>();
    conn_->IsWeb = false;
    conn_->ConfigureConn(false, GetParam().connection_string(dir_));
    ASSERT_TRUE(conn_->OpenConn()) << conn_->LastError;
    create_schema(*conn_->conex);
    // Item 1, 'Todos', is one of the schema's fixed rows.
    for (const char* row :
         {"(2001, 'banana')", "(2002, 'Abacaxi')", "(2003, 'água')", "(2004, 'Zebra')",
          "(2005, 'ébano')", "(2006, 'eco')", "(2007, 'Éden')", "(2008, 'ECO  ')"})
      ASSERT_TRUE(run(std::string("INSERT INTO item (OID, NOME) VALUES ") + row));
  }
  void TearDown() override {
    if (conn_) conn_->CloseConn();
    conn_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  bool run(std::string sql) {
    conn_->LastError.clear();  // it keeps the last failure's text
    conn_->RunSQL(sql);
    return conn_->LastError.empty();
  }

  // The first column of every row, joined by '|'; NULL as "NULL"; "error" when it fails.
  std::string rows(std::string sql) {
    auto set = conn_->RunSQL(sql);
    if (!set) return "error";
    std::string out;
    for (bool first = true; !set->IsEOF(); set->MoveNext(), first = false) {
      const Variant& v = set->Value(0);
      out += (first ? "" : "|") + (v.is_null() ? std::string("NULL") : v.to_string());
    }
    set->Close();
    return out;
  }

  std::filesystem::path dir_;
  Ref<CConn> conn_;
};

struct Case {
  const char* sql;       // in SQL Server's dialect
  const char* expected;  // SQL Server's answer
};

TEST_P(Collation, ComparisonsAnswerAsSqlServer) {
  if (!conn_) return;
  auto is = [](const char* condition) {
    return std::string("SELECT CASE WHEN ") + condition + " THEN 1 ELSE 0 END";
  };
  const Case cases[] = {
      // Letter case ignored, accents counted, trailing blanks ignored (leading ones count).
      {"'É' = 'é'", "1"},
      {"'é' = 'e'", "0"},
      {"'ação' = 'AÇÃO'", "1"},
      {"'ação' = 'acao'", "0"},
      {"'abc' = 'ABC  '", "1"},
      {"'abc' = ' abc'", "0"},
      {"'' = '   '", "1"},
      {"'a' <> 'A'", "0"},
      // Alphabetical order, an accented letter right after its base letter.
      {"'e' < 'é'", "1"},
      {"'é' < 'f'", "1"},
      {"'éa' < 'eb'", "1"},
      {"'a' < 'B'", "1"},
      {"'Z' > 'y'", "1"},
      {"'água' < 'b'", "1"},
      {"'abc' < 'abcd '", "1"},
      {"'1' < 'a'", "1"},
      {"N'ł' > N'l' AND N'Ł' < N'm' AND N'ž' > N'Z' AND N'ž' < N'zz' AND N'Ÿ' = N'ÿ'", "1"},
      {"'b' BETWEEN 'A' AND 'C'", "1"},
      {"'É' IN ('e', 'é')", "1"},
      {"'É' NOT IN ('e', 'f')", "1"},
      // Numbers compare as numbers, whatever the collation named next to them.
      {"ABS(-10) > LEN('abcdefghi')", "1"},
      {"ABS(-10) BETWEEN LEN('abcdefghi') AND LEN('abcdefghijkl')", "1"},
      // LIKE: case ignored, accents counted, classes, trailing blanks counted.
      {"'ÇÃO' LIKE 'ção'", "1"},
      {"'cao' LIKE 'ção'", "0"},
      {"'Todos' LIKE 'TO%'", "1"},
      // Trailing blanks count as in a LIKE over nvarchar, the schema's text type.
      {"N'abc ' LIKE N'abc'", "0"},
      {"N'abc' LIKE N'abc '", "0"},
      {"N'abc ' LIKE N'abc%'", "1"},
      {"'Bola' LIKE '[ab]%'", "1"},
      {"'bola' LIKE '[AB]%'", "1"},
      {"'Cola' LIKE '[ab]%'", "0"},
      {"'x_y' LIKE '%[_]%'", "1"},
      {"'xay' LIKE '%[_]%'", "0"},
      {"'a1' LIKE '[^0-9]%'", "1"},
      {"'1a' LIKE '[^0-9]%'", "0"},
      {"'B' LIKE '[a-c]'", "1"},
      {"'á' LIKE '[a-c]'", "1"},
      {"'d' LIKE '[a-c]'", "0"},
      {"'ab' LIKE '_'", "0"},
      {"'' LIKE '%'", "1"},
      {"'aXbXc' LIKE '%x%x_'", "1"},
      {"'50%' LIKE '50!%' ESCAPE '!'", "1"},
      {"'500' LIKE '50!%' ESCAPE '!'", "0"},
      {"'[a' LIKE '[[]a'", "1"},
      {"'x' NOT LIKE 'X'", "0"},
      {"NULL LIKE 'a' OR NULL NOT LIKE 'a'", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(rows(is(c.sql)), c.expected);
  }
}

// A pattern is read once per run of a statement and kept while it stays the same: a pattern
// that changes row by row, or from one run of the same text to the next, is read anew.
TEST_P(Collation, LikeReadsEachPatternItMeets) {
  if (!conn_) return;
  const Case by_row[] = {
      {"SELECT COUNT(*) FROM item WHERE 'ECO' LIKE NOME", "1"},
      {"SELECT NOME FROM item WHERE OID > 2000 AND 'ÉBANO PRETO' LIKE NOME + '%'", "ébano"},
      {"SELECT COUNT(*) FROM item WHERE OID > 2000 AND NOME LIKE LEFT(NOME, 1) + '%'", "8"},
      {"SELECT COUNT(*) FROM item WHERE OID > 2000 AND 'x' LIKE '%' + RIGHT(NOME, 1)", "0"},
  };
  for (const Case& c : by_row) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(rows(c.sql), c.expected);
  }
  const char* sql = "SELECT COUNT(*) FROM item WHERE OID > 2000 AND NOME LIKE ? ESCAPE '!'";
  const std::pair<const char*, long> bound[] = {{"e%", 2},  {"[ab]%", 2}, {"%a", 3}, {"e%", 2},
                                                {"!%%", 0}, {"%", 8},     {"É%", 2}};
  for (const auto& [pattern, count] : bound) {
    SCOPED_TRACE(pattern);
    auto set = conn_->RunSQL(sql, {Variant(pattern)});
    ASSERT_TRUE(set) << conn_->LastError;
    EXPECT_EQ(set->Value(0).to_long(), count);
    set->Close();
  }
}

TEST_P(Collation, TextFunctionsIgnoreCase) {
  if (!conn_) return;
  const Case cases[] = {
      {"SELECT UPPER('ação é ñ ÿ')", "AÇÃO É Ñ Ÿ"},
      {"SELECT LOWER('ÇÃO ÉDEN Ÿ')", "ção éden ÿ"},
      {"SELECT UPPER(NULL)", "NULL"},
      {"SELECT REPLACE('Banana', 'A', 'o')", "Bonono"},
      {"SELECT REPLACE('ação', 'Ç', 'c')", "acão"},
      {"SELECT REPLACE('ação', 'a', 'e')", "eção"},
      {"SELECT REPLACE('aaa', 'AA', 'b')", "ba"},
      {"SELECT REPLACE('a b ', ' ', '')", "ab"},
      {"SELECT REPLACE('abc', '', 'x')", "abc"},
      {"SELECT REPLACE('abc', 'B', NULL)", "NULL"},
      {"SELECT CHARINDEX('N', 'banana')", "3"},
      {"SELECT CHARINDEX('Ã', 'ação')", "3"},
      {"SELECT CHARINDEX('a', 'ação', 2)", "0"},
      {"SELECT CHARINDEX('NA', 'banana', 4)", "5"},
      {"SELECT CHARINDEX('x', 'banana')", "0"},
      {"SELECT CASE WHEN 'a' LIKE 'a' ESCAPE '!!' THEN 1 END", "error"},
      {"SELECT LEN(REPLACE(REPLICATE('a', 1000), 'A', REPLICATE('b', 1000)))", "1000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(rows(c.sql), c.expected);
  }
}

TEST_P(Collation, ColumnsAndExpressionsCompareAndSortAlike) {
  if (!conn_) return;
  const char* kOrder = "Abacaxi|água|banana|ébano|eco|ECO  |Éden|Zebra";
  const Case cases[] = {
      {"SELECT COUNT(*) FROM item WHERE NOME = 'todos'", "1"},
      {"SELECT COUNT(*) FROM item WHERE 'TODOS  ' = NOME", "1"},
      {"SELECT COUNT(*) FROM item WHERE NOME IN ('x', 'TODOS')", "1"},
      {"SELECT COUNT(*) FROM item WHERE UPPER(NOME) = 'todos'", "1"},
      {"SELECT COUNT(*) FROM item WHERE LTRIM(NOME) = 'eco'", "2"},
      {"SELECT COUNT(*) FROM item WHERE NOME = 'Eden'", "0"},
      {"SELECT COUNT(*) FROM item WHERE NOME BETWEEN 'a' AND 'B'", "2"},
      {"SELECT COUNT(*) FROM item WHERE LTRIM(NOME) BETWEEN 'e' AND 'EZ'", "4"},
      {"SELECT COUNT(*) FROM item WHERE NOME LIKE 'e%'", "2"},
      {"SELECT COUNT(*) FROM item WHERE NOME LIKE 'eco'", "1"},
      {"SELECT COUNT(*) FROM item WHERE OID = '1'", "1"},
      {"SELECT COUNT(DISTINCT NOME) FROM item WHERE OID > 2000", "7"},
      {"SELECT NOME FROM item WHERE OID > 2000 ORDER BY NOME, OID", kOrder},
      {"SELECT NOME FROM item WHERE OID > 2000 ORDER BY LTRIM(NOME), OID", kOrder},
      {"SELECT NOME AS n FROM item WHERE OID > 2000 ORDER BY 1, OID", kOrder},
      {"SELECT LTRIM(NOME) AS n FROM item WHERE OID > 2000 ORDER BY n, OID", kOrder},
      {"SELECT LTRIM(NOME) FROM item WHERE OID > 2000 ORDER BY 1, OID", kOrder},
      {"SELECT NOME FROM item WHERE OID > 2000 ORDER BY NOME DESC, OID DESC",
       "Zebra|Éden|ECO  |eco|ébano|banana|água|Abacaxi"},
      {"SELECT MAX(NOME) FROM item WHERE OID > 2000 AND NOME < 'f'", "Éden"},
      {"SELECT COUNT(*) FROM (SELECT LTRIM(NOME) AS n FROM item WHERE OID > 2000 "
       "GROUP BY LTRIM(NOME)) g",
       "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(rows(c.sql), c.expected);
  }
}

// As on SQL Server, a UNIQUE key refuses a value that differs from a stored one only in
// letter case or trailing blanks, and keeps one that differs in an accent.
TEST_P(Collation, UniqueKeysFollowTheCollation) {
  if (!conn_) return;
  ASSERT_TRUE(run("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (1, '##NF##1')"));
  struct Row {
    const char* descricao;
    bool accepted;
  };
  const Row cases[] = {
      {"##nf##1", false}, {"##NF##1   ", false}, {"##NÉ##1", true},
      {"##né##1", false}, {"##NF##2", true},
  };
  int oid = 2;
  for (const Row& r : cases) {
    SCOPED_TRACE(r.descricao);
    EXPECT_EQ(run("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (" + std::to_string(oid++) +
                  ", '" + r.descricao + "')"),
              r.accepted)
        << conn_->LastError;
  }
  EXPECT_EQ(rows("SELECT DESCRICAO FROM chaveunica ORDER BY DESCRICAO"), "##NÉ##1|##NF##1|##NF##2");
  // The same for a key of two columns, and for a table created through the dialect.
  ASSERT_TRUE(run("INSERT INTO rotulo (RAPLICATIVO, CONTROLE, VALOR) VALUES (1, 'lblNome', 'a')"));
  EXPECT_FALSE(run("INSERT INTO rotulo (RAPLICATIVO, CONTROLE, VALOR) VALUES (1, 'LBLNOME', 'b')"));
  EXPECT_TRUE(run("INSERT INTO rotulo (RAPLICATIVO, CONTROLE, VALOR) VALUES (2, 'LBLNOME', 'b')"));
  ASSERT_TRUE(run("CREATE TABLE codigos (codigo VARCHAR(10) NOT NULL PRIMARY KEY)"));
  ASSERT_TRUE(run("INSERT INTO codigos (codigo) VALUES ('ação')"));
  EXPECT_FALSE(run("INSERT INTO codigos (codigo) VALUES ('AÇÃO ')"));
  EXPECT_TRUE(run("INSERT INTO codigos (codigo) VALUES ('acao')"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM codigos WHERE codigo = 'AÇÃO'"), "1");
}

INSTANTIATE_TEST_SUITE_P(Providers, Collation, ::testing::ValuesIn(sqlite_providers()),
                         testing::provider_name);

}  // namespace
}  // namespace tessela::rs
