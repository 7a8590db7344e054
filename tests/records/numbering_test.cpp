// The numbering service on a database made from the schema.
#include "records/numbering.h"

#include "records/records_fixture.h"
#include "recordset/providers/provider.h"

namespace tessela::testing {
namespace {

// Parameter NUM_INICIAL of item 1 holds 41; category NUM_VAZIO has no value anywhere.
class Numbering : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    if (!ready()) return;
    exec(
        "INSERT INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (6001, NULL, 'NUM_INICIAL'), "
        "(6002, NULL, 'NUM_VAZIO')");
    exec("INSERT INTO dadoadicional (OID, RTIPO) VALUES (6101, 6001), (6102, 6002)");
    exec("INSERT INTO aditivo (OID, RITEM, RDEFINICAO, SVALOR) VALUES (6201, 1, 6101, '41')");
  }

  // Stores the numbers first..last of a code as a concurrent caller would have.
  void store(const std::string& code, int first, int last) {
    for (int n = first; n <= last; ++n)
      exec("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (?, ?)",
           {Variant(900000 + static_cast<int>(count("chaveunica"))),
            Variant("##" + code + "##" + std::to_string(n))});
  }

  bool stored(const std::string& descricao) {
    return count("chaveunica", "DESCRICAO = '" + descricao + "'") == 1;
  }

  // True on SQLite (native or through its driver); skips the test elsewhere.
  bool sqlite_only() {
    if (db_->conex->provider().engine() == "sqlite") return true;
    [] { GTEST_SKIP() << "needs a SQLite trigger"; }();
    return false;
  }
};

TEST_P(Numbering, SeriesAreSeparateAndConsecutive) {
  std::int32_t before = base_->Gerar_Oid();
  EXPECT_EQ(base_->fObterNovoNumOrd("NF"), 1);
  EXPECT_EQ(base_->LastSQL, "ChaveUnica");
  EXPECT_EQ(scalar("SELECT OID FROM chaveunica WHERE DESCRICAO = '##NF##1'").to_long(), before + 1);
  EXPECT_EQ(base_->fObterNovoNumOrd("NF"), 2);
  EXPECT_EQ(base_->fObterNovoNumOrd("NF2"), 1);  // ##NF## never matches ##NF2## rows
  EXPECT_EQ(base_->fObterNovoNumOrd("NF"), 3);
  EXPECT_EQ(base_->fObterNovoNumOrd("NF2"), 2);
  for (auto d : {"##NF##1", "##NF##2", "##NF##3", "##NF2##1", "##NF2##2"}) EXPECT_TRUE(stored(d));
  EXPECT_TRUE(reports().empty());
}

TEST_P(Numbering, StartingParameter) {
  EXPECT_EQ(base_->fObterNovoNumOrd("NOVA", "NUM_INICIAL"), 42);
  EXPECT_EQ(base_->fObterNovoNumOrd("NOVA", "num_inicial"), 43);
  store("NF", 7, 7);
  EXPECT_EQ(base_->fObterNovoNumOrd("NF", "NUM_INICIAL"), 8);  // the stored rows rule
  EXPECT_EQ(base_->fObterNovoNumOrd("VAZIA", "NUM_VAZIO"), 1);
  EXPECT_EQ(base_->fObterNovoNumOrd("OUTRA", "SEM_CATEGORIA"), 1);
  EXPECT_TRUE(reports().empty());
}

TEST_P(Numbering, AFailedParameterIsReportedTwice) {
  exec("UPDATE aditivo SET SVALOR = NULL WHERE OID = 6201");
  EXPECT_EQ(base_->fObterValorParametro("NUM_INICIAL"), "-1");
  const std::string lookup_error = base_->LastError;
  reports();
  EXPECT_EQ(base_->fObterNovoNumOrd("NF", "NUM_INICIAL"), -1);
  EXPECT_EQ(base_->LastError, "1001 - " + lookup_error);
  EXPECT_EQ(reports(), (std::vector<std::string>{"Tessela.CBase.fObterValorParametro",
                                                 "Tessela.CBase.fObterNovoNumOrd"}));

  exec("UPDATE aditivo SET SVALOR = 'quarenta' WHERE OID = 6201");
  EXPECT_EQ(base_->fObterNovoNumOrd("NF", "NUM_INICIAL"), -1);
  EXPECT_EQ(base_->LastError, "13 - Tipos incompatíveis");
  EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CBase.fObterNovoNumOrd"});

  exec("UPDATE aditivo SET SVALOR = '-1' WHERE OID = 6201");  // reads as a failed lookup
  base_->LastError = "anterior";
  EXPECT_EQ(base_->fObterNovoNumOrd("NF", "NUM_INICIAL"), -1);
  EXPECT_EQ(base_->LastError, "1001 - anterior");
  EXPECT_EQ(count("chaveunica"), 0);
}

TEST_P(Numbering, MaxWrapsTheResultNotTheStoredNumber) {
  store("NF", 1, 11);
  struct Case {
    std::int32_t max, result;
    const char* stored;
  };
  const Case cases[] = {{12, 12, "##NF##12"}, {12, 1, "##NF##13"}, {0, 0, "##NF##14"},
                        {5, 5, "##NF##15"},   {5, 1, "##NF##16"},  {-1, 17, "##NF##17"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(base_->fObterNovoNumOrd("NF", "", c.max), c.result);
    EXPECT_TRUE(stored(c.stored));
  }
}

TEST_P(Numbering, WildcardsInTheCodeMatchOnlyThemselves) {
  store("NXF", 1, 5);
  store("NabF", 1, 9);
  store("N[F]", 1, 3);
  EXPECT_EQ(base_->fObterNovoNumOrd("N%F"), 1);
  EXPECT_EQ(base_->fObterNovoNumOrd("N_F"), 1);
  EXPECT_EQ(base_->fObterNovoNumOrd("N!F"), 1);
  EXPECT_EQ(base_->fObterNovoNumOrd("N[F"), 1);
  EXPECT_EQ(base_->fObterNovoNumOrd("N%F"), 2);
  EXPECT_EQ(base_->fObterNovoNumOrd("NXF"), 6);
  EXPECT_EQ(base_->fObterNovoNumOrd("N[F]"), 4);
  EXPECT_TRUE(stored("##N%F##2"));
  EXPECT_TRUE(reports().empty());
}

// The prefix of one code can begin the rows of another ("#####" those of "##", "##A##" those
// of "A##1"): only a row whose rest is a number belongs to the series.
TEST_P(Numbering, OnlyRowsEndingInANumberBelongToTheSeries) {
  struct Call {
    const char* code;
    std::int32_t number;
  };
  const Call calls[] = {{"##", 1},   {"#", 1}, {"##", 2}, {"#", 2},    {"#", 3}, {"##", 3},
                        {"A##1", 1}, {"A", 1}, {"A1", 1}, {"A##1", 2}, {"A", 2}, {"A1", 2}};
  for (const Call& c : calls) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(base_->fObterNovoNumOrd(c.code), c.number) << base_->LastError;
  }
  EXPECT_TRUE(stored("######3"));
  EXPECT_TRUE(stored("#####3"));
  // A row of the prefix alone, or followed by other text, is no number of the series.
  for (const char* other : {"##E##", "##E##x", "##E##1x", "##E## 7", "##E##-5"})
    exec("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (?, ?)",
         {Variant(900000 + static_cast<int>(count("chaveunica"))), Variant(other)});
  EXPECT_EQ(base_->fObterNovoNumOrd("E"), 1) << base_->LastError;
  store("E", 4, 4);
  EXPECT_EQ(base_->fObterNovoNumOrd("E"), 5) << base_->LastError;
  EXPECT_TRUE(reports().empty());
}

TEST_P(Numbering, TheLargestNumberFails) {
  exec("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (900000, '##NF##2147483647')");
  EXPECT_EQ(base_->fObterNovoNumOrd("NF"), -1);
  std::vector<std::string> expected{"Tessela.CBase.fObterNovoNumOrd"};
  // PostgreSQL, as SQL Server, refuses the integer past 32 bits in the query itself.
  if (on_postgresql(GetParam())) expected.insert(expected.begin(), "Tessela.CConn.RunSQL");
  EXPECT_EQ(reports(), expected);
  EXPECT_EQ(count("chaveunica"), 1);
}

TEST_P(Numbering, ANumberTakenMeanwhileIsSkipped) {
  if (!sqlite_only()) return;
  store("NF", 1, 11);
  std::int32_t before = base_->Gerar_Oid();
  // A concurrent caller saves ##NF##12 between the query and the save (while the oid is
  // allocated), so that the save of ##NF##12 is refused for its duplicate key.
  exec_native(
      "CREATE TRIGGER meanwhile AFTER UPDATE ON controleoid BEGIN "
      "INSERT OR IGNORE INTO chaveunica (OID, DESCRICAO) VALUES (900099, '##NF##12'); END");
  EXPECT_EQ(base_->fObterNovoNumOrd("NF"), 13);
  EXPECT_EQ(scalar("SELECT OID FROM chaveunica WHERE DESCRICAO = '##NF##13'").to_long(),
            before + 1);  // one oid for every attempt
  EXPECT_EQ(scalar("SELECT OID FROM chaveunica WHERE DESCRICAO = '##NF##12'").to_long(), 900099);
  EXPECT_EQ(base_->Gerar_Oid(), before + 2);
  EXPECT_TRUE(reports().empty());
}

TEST_P(Numbering, ADuplicateKeyOfANumberNobodyTookEndsTheCallInsteadOfRetryingForever) {
  // A row already holds the oid the numbering is given: every number would be refused.
  std::int32_t next = base_->Gerar_Oid() + 1;
  exec("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (?, '##OUTRO##1')", {Variant(next)});
  EXPECT_EQ(base_->fObterNovoNumOrd("NF"), -1);
  EXPECT_EQ(base_->LastError.rfind(std::to_string(dberr::kIntegrity) + " - ", 0), 0u)
      << base_->LastError;
  EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CBase.fObterNovoNumOrd"});
  EXPECT_EQ(count("chaveunica"), 1);
}

TEST_P(Numbering, AnyOtherRefusedSaveEndsTheCall) {
  if (!sqlite_only()) return;
  exec_native(
      "CREATE TRIGGER quebrado BEFORE INSERT ON chaveunica BEGIN INSERT INTO nao_existe "
      "VALUES (1); END");
  EXPECT_EQ(base_->fObterNovoNumOrd("NF"), -1);
  EXPECT_EQ(base_->LastError.rfind(std::to_string(dberr::kUnknownObject) + " - ", 0), 0u)
      << base_->LastError;
  EXPECT_EQ(base_->LastSQL, "ChaveUnica");
  EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CBase.fObterNovoNumOrd"});
  EXPECT_EQ(count("chaveunica"), 0);
}

TEST_P(Numbering, ARefusedTableIsReportedTwice) {
  use_empty_database();
  EXPECT_EQ(base_->fObterNovoNumOrd("NF"), -1);
  EXPECT_EQ(reports(),
            (std::vector<std::string>{"Tessela.CConn.RunSQL", "Tessela.CBase.fObterNovoNumOrd"}));
  EXPECT_EQ(base_->LastError, "91 - Objeto não definido");
}

// The exact statement in Oracle, and the text fObterNovoNumOrd leaves in LastSQL when
// Database is 2.
TEST_P(Numbering, TheQueryTranslatesIntoValidOracle) {
  const std::string oracle =
      "SELECT NVL(MAX(TO_NUMBER(SUBSTR(DESCRICAO, 7, 100))) + 1, 1) AS NNUMORD FROM CHAVEUNICA "
      "WHERE DESCRICAO LIKE ? ESCAPE '!' AND REGEXP_LIKE(SUBSTR(DESCRICAO, 7, 100), '^[0-9]+$')";
  std::string q = numbering_query(7, 1, 2);
  ASSERT_TRUE(conn_->traduzsql(q, "Oracle"));
  EXPECT_EQ(q, oracle);

  base_->oConn = make<CConn>();  // not open: RunSQL translates, then fails
  base_->oConn->IsWeb = false;
  base_->oConn->Database = 2;
  EXPECT_EQ(base_->fObterNovoNumOrd("NF"), -1);
  EXPECT_EQ(base_->LastSQL, oracle);
}

INSTANTIATE_TEST_SUITE_P(Providers, Numbering, ::testing::ValuesIn(providers()), provider_name);

TEST(NumberingPattern, EscapesWhatTheServerWouldReadAsAWildcard) {
  struct Case {
    const char* prefix;
    std::int16_t database;
    const char* pattern;
  };
  const Case cases[] = {
      {"##NF##", 1, "##NF##_%"},
      {"##N%F##", 1, "##N!%F##_%"},
      {"##N_F##", 2, "##N!_F##_%"},
      {"##N!F##", 0, "##N!!F##_%"},
      {"##N[F]##", 1, "##N![F]##_%"},
      {"##N[F]##", 2, "##N[F]##_%"},  // Oracle refuses an escape before "["
      {"##Ação##", 1, "##Ação##_%"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(numbering_pattern(c.prefix, c.database), c.pattern) << c.prefix << " " << c.database;
}

TEST(NumberingQuery, KeepsItsNumbersInTheText) {
  EXPECT_EQ(numbering_query(7, 42, 1),
            "SELECT ISNULL(MAX(CONVERT(INTEGER,SUBSTRING(descricao, 7, 100))) + 1, 42) AS nNumOrd "
            "FROM chaveunica WHERE descricao LIKE ? ESCAPE '!' AND SUBSTRING(descricao, 7, 100) "
            "NOT LIKE '%[^0-9]%'");
}

}  // namespace
}  // namespace tessela::testing
