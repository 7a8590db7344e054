// SQL Server's answers on PostgreSQL's schema: texts compared case-insensitively and
// accent-sensitively, NULL below every value in ORDER BY, and the session's identities apart
// from the oids that atualoid takes. Each expected value is what SQL Server answers under the
// schema's case-insensitive, accent-sensitive collation.
#include <string>
#include <vector>

#include "core/failure.h"
#include "records/records_fixture.h"

namespace tessela::testing {
namespace {

std::vector<ProviderContext> postgresql_providers() {
  std::vector<ProviderContext> out;
  for (const ProviderContext& p : providers())
    if (on_postgresql(p)) out.push_back(p);
  return out;
}

class SqlServerAnswers : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    if (!ready()) return;
    exec(
        "INSERT INTO item (OID, CID, NOME, RESCOPO) VALUES (7001, 1, 'banana', 3), "
        "(7002, 1, 'Abacate', NULL), (7003, 1, 'Cereja', 1), (7004, 1, 'ébano', NULL), "
        "(7005, 1, 'Zinco', 2), (7006, 1, 'elmo', 5), (7007, 1, 'AÇÃO', 4), "
        "(7008, 1, 'Café com leite', 6), (7009, 1, 'ZINCO', 0)");
  }

  // The values of a query's first column, joined by ",".
  std::string column(const std::string& sql, std::vector<Variant> params = {}) {
    std::string out;
    for (const auto& row : query(sql, std::move(params))) {
      if (!out.empty()) out += ",";
      out += row[0].is_null() ? "NULL" : row[0].text();
    }
    return out;
  }

  // A value read on base_'s own connection, the session that Gerar_Oid uses.
  std::string session_value(const std::string& sql) {
    auto set = conn_->RunSQL(sql);
    EXPECT_TRUE(set) << conn_->LastError;
    if (!set || set->IsEOF()) return "";
    Variant v = set->Value(0);
    set->Close();
    return v.is_null() ? "NULL" : v.text();
  }
};

TEST_P(SqlServerAnswers, TextsCompareIgnoringCaseButNotAccents) {
  if (!ready()) return;
  struct Case {
    const char* sql;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT OID FROM item WHERE NOME = 'todos'", "1"},
      {"SELECT OID FROM item WHERE NOME = 'ÉBANO'", "7004"},
      {"SELECT COUNT(*) FROM item WHERE NOME = 'ebano'", "0"},
      {"SELECT COUNT(*) FROM item WHERE NOME IN ('ação', 'BANANA')", "2"},
      {"SELECT OID FROM item WHERE NOME > 'abacaxi' AND NOME < 'BANANAS' ORDER BY OID",
       "7001,7007"},
      {"SELECT OID FROM item_r WHERE NOME <> 'TODOS' AND OID < 7000", ""},
      {"SELECT COUNT(DISTINCT NOME) FROM item WHERE OID IN (7005, 7009)", "1"},
      {"SELECT COUNT(*) FROM item WHERE NOME = 'zinco' GROUP BY NOME", "2"},
      // LIKE: case ignored, accents and trailing blanks not.
      {"SELECT OID FROM item WHERE NOME LIKE 'ÉB%'", "7004"},
      {"SELECT COUNT(*) FROM item WHERE NOME LIKE 'eb%'", "0"},
      {"SELECT OID FROM item WHERE NOME LIKE '%ção'", "7007"},
      {"SELECT OID FROM item WHERE NOME LIKE '[aá]ç_o'", "7007"},
      {"SELECT OID FROM item WHERE NOME LIKE '[^a-c]%' AND OID > 7000 ORDER BY OID",
       "7004,7005,7006,7009"},
      {"SELECT COUNT(*) FROM item WHERE NOME LIKE 'todos '", "0"},
      {"SELECT COUNT(*) FROM item WHERE NOME NOT LIKE '%O%' AND OID > 7000", "3"},
      // ORDER BY: letters alphabetical whatever their case, an accented letter by its base.
      {"SELECT NOME FROM item WHERE OID BETWEEN 7001 AND 7006 ORDER BY NOME",
       "Abacate,banana,Cereja,ébano,elmo,Zinco"},
      // REPLACE and CHARINDEX find their text as = does.
      {"SELECT REPLACE(NOME, 'TO', 'x') FROM item WHERE OID = 1", "xdos"},
      {"SELECT REPLACE(NOME, 'É', '[e]') FROM item WHERE OID = 7004", "[e]bano"},
      {"SELECT REPLACE(NOME, 'e', 'E') FROM item WHERE OID = 7008", "Café com lEitE"},
      {"SELECT REPLACE('a.b*c', '.', '\\') + REPLACE('a+b', '+', '$1')", "a\\b*ca$1b"},
      {"SELECT REPLACE(NOME, '', 'x') FROM item WHERE OID = 7001", "banana"},
      {"SELECT CHARINDEX('DOS', NOME) FROM item WHERE OID = 1", "3"},
      {"SELECT CHARINDEX('é', NOME) FROM item WHERE OID = 7008", "4"},
      {"SELECT CHARINDEX('E', 'café e') FROM item WHERE OID = 1", "6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(column(c.sql), c.expected) << db_->LastError;
  }
}

TEST_P(SqlServerAnswers, LikeTakesAMarkedPatternAndItsEscape) {
  if (!ready()) return;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM item WHERE NOME LIKE ?", {Variant("CAFÉ%")}).to_long(), 1);
  exec("INSERT INTO item (OID, CID, NOME) VALUES (7010, 1, '100% ÚTIL')");
  EXPECT_EQ(scalar("SELECT OID FROM item WHERE NOME LIKE '%!% útil' ESCAPE '!'").to_long(), 7010);
}

// A pattern that is not written in the statement (a marker, a column, an expression) reads
// classes, ranges and an escape as a written one does.
TEST_P(SqlServerAnswers, LikeReadsAPatternKnownOnlyWhenItRuns) {
  if (!ready()) return;
  exec(
      "INSERT INTO item (OID, CID, NOME, CODIGO) VALUES (7010, 1, '100% ÚTIL', '[0-9]%'), "
      "(7011, 1, '7a', NULL), (7012, 1, 'a.c', 'A_C'), (7013, 1, 'x^y', '%[-^]%')");
  struct Case {
    const char* sql;
    std::vector<Variant> params;
    const char* expected;
  };
  const char* const kMarked = "SELECT OID FROM item WHERE NOME LIKE ? AND OID > 7000 ORDER BY OID";
  const Case cases[] = {
      {kMarked, {Variant("[0-9]%")}, "7010,7011"},
      {kMarked, {Variant("[^0-9a]%")}, "7001,7003,7004,7005,7006,7008,7009,7013"},
      {kMarked, {Variant("[w-z]%")}, "7005,7009,7013"},
      {kMarked, {Variant("[B-C]%")}, "7001,7003,7008"},
      {kMarked, {Variant("[aá]ç_o")}, "7007"},
      {kMarked, {Variant("EB%")}, ""},
      {kMarked, {Variant("a.%")}, "7012"},
      {kMarked, {Variant("A_C")}, "7012"},
      {kMarked, {Variant("%[%]%")}, "7010"},
      {kMarked, {Variant()}, ""},
      {"SELECT OID FROM item WHERE NOME NOT LIKE ? AND OID > 7000 ORDER BY OID",
       {Variant("%[aeiou]%")},
       "7013"},
      {"SELECT OID FROM item WHERE NOME LIKE ? ESCAPE '!' ORDER BY OID", {Variant("%!%%")}, "7010"},
      {"SELECT OID FROM item WHERE NOME LIKE '1[0-9]0!% %' ESCAPE '!'", {}, "7010"},
      {"SELECT OID FROM item WHERE NOME LIKE CODIGO AND OID > 7000 ORDER BY OID",
       {},
       "7010,7012,7013"},
      {"SELECT OID FROM item WHERE NOME LIKE '[' + '0-9]%' AND OID > 7000 ORDER BY OID",
       {},
       "7010,7011"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql + (c.params.empty() || c.params[0].is_null()
                              ? std::string()
                              : " with " + c.params[0].text()));
    EXPECT_EQ(column(c.sql, c.params), c.expected) << db_->LastError;
  }
}

// SELECT DISTINCT takes texts that differ by case or trailing blanks for one value, as = does,
// whichever way its ORDER BY names the items. A value is shown without blanks and in lower
// case: which of its forms a group shows is the engine's choice.
TEST_P(SqlServerAnswers, DistinctTakesTextsWithTrailingBlanksForOne) {
  if (!ready()) return;
  exec(
      "INSERT INTO item (OID, CID, NOME, RESCOPO) VALUES (7020, 9901, 'Pago', 1), "
      "(7021, 9901, 'pago  ', 1), (7022, 9901, 'Aberto ', 2), (7023, 9901, 'Aberto', 3), "
      "(7024, 9901, NULL, 3), (7025, 9901, 'pago', NULL)");
  auto shown = [&](const std::string& sql) {
    std::string out;
    for (const auto& row : query(sql)) {
      for (const Variant& v : row) {
        std::string t = v.is_null() ? "null" : v.text();
        while (!t.empty() && t.back() == ' ') t.pop_back();
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out += (out.empty() || out.back() == ';' ? "" : ",") + t;
      }
      out += ";";
    }
    return out;
  };
  struct Case {
    const char* sql;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT COUNT(*) FROM (SELECT DISTINCT NOME FROM item WHERE CID = 9901) d", "3;"},
      {"SELECT DISTINCT NOME FROM item WHERE CID = 9901 ORDER BY NOME", "null;aberto;pago;"},
      {"SELECT DISTINCT i.NOME FROM item i WHERE i.CID = 9901 ORDER BY i.NOME DESC",
       "pago;aberto;null;"},
      {"SELECT DISTINCT NOME AS n, RESCOPO FROM item WHERE CID = 9901 ORDER BY n DESC, 2",
       "pago,null;pago,1;aberto,2;aberto,3;null,3;"},
      {"SELECT DISTINCT TOP 1 NOME FROM item WHERE CID = 9901 ORDER BY 1 DESC", "pago;"},
      {"SELECT COUNT(*) FROM (SELECT DISTINCT RESCOPO FROM item WHERE CID = 9901) d", "4;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(shown(c.sql), c.expected) << db_->LastError;
  }
}

// A key of text holds one value per SQL Server comparison: another case is the same key.
TEST_P(SqlServerAnswers, AUniqueTextRefusesTheSameTextInAnotherCase) {
  if (!ready()) return;
  exec("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (7101, '##NF##1')");
  EXPECT_THROW(exec("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (7102, '##nf##1')"), Failure);
  EXPECT_EQ(count("chaveunica", "DESCRICAO = '##Nf##1'"), 1);
}

TEST_P(SqlServerAnswers, AParameterOfALowerCaseInternalNameIsFound) {
  if (!ready()) return;
  const std::int32_t category = base_->cadastrar_categoria(1000, "param_minusculo");
  ASSERT_GT(category, 0);
  exec("INSERT INTO dadoadicional (OID, RTIPO) VALUES (7201, ?)", {Variant(category)});
  exec("INSERT INTO aditivo (OID, RITEM, RDEFINICAO, SVALOR) VALUES (7202, 1, 7201, 'valor')");
  EXPECT_EQ(base_->fObterValorParametro("param_minusculo", 500), "valor");
  EXPECT_EQ(base_->fObterValorParametro("Param_Minusculo", 1), "valor");
  EXPECT_TRUE(reports().empty()) << base_->LastError;
}

TEST_P(SqlServerAnswers, NullSortsBelowEveryValue) {
  if (!ready()) return;
  struct Case {
    const char* sql;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT OID FROM item WHERE OID BETWEEN 7001 AND 7005 ORDER BY RESCOPO, OID",
       "7002,7004,7003,7005,7001"},
      {"SELECT OID FROM item WHERE OID BETWEEN 7001 AND 7005 ORDER BY RESCOPO DESC, OID DESC",
       "7001,7005,7003,7004,7002"},
      {"SELECT TOP 1 OID FROM item WHERE OID > 7000 ORDER BY RESCOPO DESC", "7008"},
      {"SELECT TOP 1 OID FROM item WHERE OID > 7000 ORDER BY RESCOPO, OID", "7002"},
      {"SELECT OID FROM (SELECT OID, ROW_NUMBER() OVER (ORDER BY RESCOPO, OID) AS n FROM item "
       "WHERE OID > 7000) x WHERE n <= 2 ORDER BY n",
       "7002,7004"},
      {"SELECT OID FROM item WHERE OID BETWEEN 7001 AND 7004 UNION SELECT NULL ORDER BY 1",
       "NULL,7001,7002,7003,7004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(column(c.sql), c.expected) << db_->LastError;
  }
}

// @@IDENTITY and SCOPE_IDENTITY() give the last identity this session inserted, whatever oids
// it took since; IDENT_CURRENT the last one of a table in any session. On every provider.
class SessionIdentities : public SqlServerAnswers {};

TEST_P(SessionIdentities, AreTheSessionsNotTheOids) {
  if (!ready()) return;
  EXPECT_EQ(session_value("SELECT @@IDENTITY"), "NULL");  // none inserted on this session yet
  conn_->conex->Execute("INSERT INTO VX_Menu (Nome, rEscopo, Ordem) VALUES ('x', 7, 9)");
  const std::string mine = session_value("SELECT MAX(id) FROM VX_Menu");
  const std::int32_t oid = base_->Gerar_Oid();
  EXPECT_GE(oid, 100000);
  EXPECT_EQ(session_value("SELECT @@IDENTITY"), mine);
  // SCOPE_IDENTITY()'s scope is one text: the insert was another.
  EXPECT_EQ(session_value("SELECT SCOPE_IDENTITY()"), "NULL");
  EXPECT_EQ(session_value("SELECT IDENT_CURRENT('VX_Menu')"), mine);

  // Another session's insert moves IDENT_CURRENT only.
  exec("INSERT INTO VX_Menu (Nome, rEscopo, Ordem) VALUES ('y', 7, 10)");
  const std::string theirs = scalar("SELECT MAX(id) FROM VX_Menu").text();
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(session_value("SELECT @@IDENTITY"), mine);
  EXPECT_EQ(session_value("SELECT IDENT_CURRENT('dbo.vx_menu')"), theirs);

  // A table the statements create with an identity notes its values the same way.
  conn_->conex->Execute("CREATE TABLE notas (id INT IDENTITY(1, 1) PRIMARY KEY, t VARCHAR(9))");
  conn_->conex->Execute("INSERT INTO notas (t) VALUES ('a'), ('b')");
  base_->Gerar_Oid();
  EXPECT_EQ(session_value("SELECT @@IDENTITY"), "2");
  EXPECT_EQ(session_value("SELECT id FROM notas WHERE id = SCOPE_IDENTITY()"), "");
  EXPECT_EQ(session_value("SELECT IDENT_CURRENT('notas')"), "2");
  EXPECT_EQ(session_value("INSERT INTO notas (t) VALUES ('c'); SELECT id FROM notas WHERE id = "
                          "SCOPE_IDENTITY()"),
            "3");
  conn_->conex->Execute("CREATE TABLE #lote (n INT IDENTITY(1, 1) PRIMARY KEY, x INT)");
  conn_->conex->Execute("INSERT INTO #lote (x) VALUES (7), (8), (9)");
  EXPECT_EQ(session_value("SELECT @@IDENTITY"), "3");
}

INSTANTIATE_TEST_SUITE_P(PostgreSQL, SqlServerAnswers, ::testing::ValuesIn(postgresql_providers()),
                         provider_name);
INSTANTIATE_TEST_SUITE_P(Providers, SessionIdentities, ::testing::ValuesIn(providers()),
                         provider_name);

}  // namespace
}  // namespace tessela::testing
