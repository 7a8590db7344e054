// Additives, parameters and labels on a database made from the schema.
#include <set>

#include "records/records_fixture.h"

namespace tessela::testing {
namespace {

// Definitions 5001 to 5005 of the four types and of an unknown one.
class Additives : public RecordsTest {
 protected:
  // Adds one definition for each value type, 1013 to 1016, and 5005 with type 9999, which no
  // column is tied to. The aditivo table is left without rows from here, and the tests rely on
  // that when they count rows or expect one to be created.
  void SetUp() override {
    RecordsTest::SetUp();
    if (!ready()) return;
    exec(
        "INSERT INTO dadoadicional (OID, RTIPO) VALUES (5001, 1013), (5002, 1014), "
        "(5003, 1015), (5004, 1016), (5005, 9999)");
  }

  // SVALOR, NVALOR, DTVALOR, LSVALOR of the additives of one item and definition.
  std::vector<std::vector<Variant>> values(std::int32_t item, std::int32_t definicao) {
    // The first four columns come in the order of kColumns, so an index means the same in both;
    // the oid follows at index 4, where the tests read it.
    return query("SELECT SVALOR, NVALOR, DTVALOR, LSVALOR, OID FROM aditivo WHERE RITEM = " +
                 std::to_string(item) + " AND RDEFINICAO = " + std::to_string(definicao));
  }
};

// The order must match the SELECT in values() and the column numbers in the cases below.
const char* const kColumns[] = {"SVALOR", "NVALOR", "DTVALOR", "LSVALOR"};
const std::string kNoCreate =
    "1001 - O parêmetro CRIAR_SE_NAO_HOUVER foi configurado como FALSO e não foi encontrado o "
    "aditivo para edição.";

TEST_P(Additives, TipoAditivo) {
  // Only 1014, 1015 and 1016 have a column of their own; the other types here, 0 and -1 included,
  // go to SVALOR.
  const std::pair<std::int32_t, const char*> cases[] = {
      {1013, "SVALOR"}, {1012, "SVALOR"},  {1017, "SVALOR"},  {0, "SVALOR"},
      {1014, "NVALOR"}, {1015, "DTVALOR"}, {1016, "LSVALOR"}, {-1, "SVALOR"}};
  for (auto [tipo, column] : cases) EXPECT_EQ(base_->tipo_aditivo(tipo), column) << tipo;
}

// Each writer leaves the value in the column of the definition's type and the other three NULL.
TEST_P(Additives, EachTypeFillsOneColumn) {
  struct Case {
    std::int32_t definicao;
    Variant dado;
    int column;  // index in kColumns
    std::string stored;
  };
  // The stored text shows the conversion on the way: "12,5" is read with a decimal comma and comes
  // back from the number column in the same form, the date comes back day first, and 42 under the
  // unknown type becomes the text "42".
  const Case cases[] = {
      {5001, Variant("texto"), 0, "texto"},
      {5002, Variant("12,5"), 1, "12,5"},
      {5003, Variant(Date{2003, 2, 1}), 2, "01/02/2003"},
      {5004, Variant(std::string(3000, 'x')), 3, std::string(3000, 'x')},
      {5005, Variant(42), 0, "42"},
  };
  // The altering pass uses item 600, which has no additives yet, so it covers the path where
  // alterar_aditivo has to create the row. Sharing item 500 would find the rows of the first pass.
  for (bool alterar : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(alterar ? "alterar_aditivo " : "cadastrar_aditivo ") +
                   std::to_string(c.definicao));
      std::int32_t item = alterar ? 600 : 500;
      EXPECT_TRUE(alterar ? base_->alterar_aditivo(item, c.definicao, c.dado)
                          : base_->cadastrar_aditivo(item, c.definicao, c.dado))
          << base_->LastError;
      auto rows = values(item, c.definicao);
      // Stops the test here when the count is wrong, because rows[0] is read next.
      ASSERT_EQ(rows.size(), 1u);
      for (int i = 0; i < 4; ++i) {
        if (i == c.column) {
          EXPECT_EQ(rows[0][i].to_string(), c.stored) << kColumns[i];
        } else {
          EXPECT_TRUE(rows[0][i].is_null()) << kColumns[i];
        }
      }
    }
  }
  EXPECT_TRUE(reports().empty());
}

TEST_P(Additives, CadastrarAditivoFailures) {
  struct Case {
    const char* what;
    std::int32_t definicao;
    Variant dado;
    std::string error;  // empty: any
  };
  // A definition that exists but has a NULL type must fail differently from one that does not
  // exist.
  exec("INSERT INTO dadoadicional (OID, RTIPO) VALUES (5006, NULL)");
  const Case cases[] = {
      {"no definition", 4999, Variant("x"), "1001 - Aditivo inexistente."},
      {"definition without type", 5006, Variant("x"), "13 - Tipos incompatíveis"},
      {"no number for NVALOR", 5002, Variant("abc"), "13 - Tipos incompatíveis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // This call uses up an oid itself. If it returns 100, the failing cadastrar_aditivo takes 101
    // and the next call returns 102, hence the + 2 below; a failure before the allocation would
    // give 101.
    std::int32_t before = base_->Gerar_Oid();
    EXPECT_FALSE(base_->cadastrar_aditivo(500, c.definicao, c.dado));
    EXPECT_EQ(base_->LastError, c.error);
    EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CBase.cadastrar_aditivo"});
    EXPECT_EQ(count("aditivo"), 0);
    EXPECT_EQ(base_->Gerar_Oid(), before + 2);  // the allocation comes first
  }
}

TEST_P(Additives, AlterarAditivoCreatesOnlyWhenAllowed) {
  // With the default fourth argument a missing additive is created, and it takes the oid right
  // after this one.
  std::int32_t before = base_->Gerar_Oid();
  EXPECT_TRUE(base_->alterar_aditivo(500, 5001, Variant("novo")));
  auto rows = values(500, 5001);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][4].to_long(), before + 1);  // a fresh oid

  // Passing false forbids creation, so a missing row becomes an error and item 501 stays without
  // additives.
  EXPECT_FALSE(base_->alterar_aditivo(501, 5001, Variant("novo"), false));
  EXPECT_EQ(base_->LastError, kNoCreate);
  EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CBase.Alterar_Aditivo"});
  EXPECT_TRUE(values(501, 5001).empty());
  // The search for the row is the last statement recorded for the refused call.
  EXPECT_EQ(base_->LastSQL, "SELECT * FROM aditivo WHERE ritem = 501 AND rdefinicao = 5001");

  EXPECT_FALSE(base_->alterar_aditivo(500, 4999, Variant("x")));
  EXPECT_EQ(base_->LastError, "1001 - Aditivo inexistente.");
  EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CBase.Alterar_Aditivo"});
}

// An additive saved as the text "12" is altered to 34 after its definition became numeric. The
// value must move to NVALOR, SVALOR must be cleared, and the row must remain the same one.
TEST_P(Additives, AlterarAditivoFollowsAChangedTypeAndKeepsTheOid) {
  ASSERT_TRUE(base_->cadastrar_aditivo(500, 5001, Variant("12")));
  std::int32_t oid = values(500, 5001)[0][4].to_long();
  exec("UPDATE dadoadicional SET RTIPO = 1014 WHERE OID = 5001");
  // With creation forbidden, success means that the existing row was updated; the oid read earlier
  // confirms it.
  EXPECT_TRUE(base_->alterar_aditivo(500, 5001, Variant(34), false));
  auto rows = values(500, 5001);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0][0].is_null());
  EXPECT_EQ(rows[0][1].to_long(), 34);
  EXPECT_EQ(rows[0][4].to_long(), oid);
}

// Parameter PARAM_X: item 1 holds the general value, item 500 its own.
class Parameters : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    if (!ready()) return;
    // A parameter is reached in three steps: the category with its internal name, the definition
    // whose RTIPO is that category, and the additive of the item for that definition.
    exec("INSERT INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (6001, NULL, 'PARAM_X')");
    exec("INSERT INTO dadoadicional (OID, RTIPO) VALUES (6101, 6001)");
    // The texts are padded to show that the result is trimmed. Only item 500 has a date, which the
    // "D" case reads.
    exec(
        "INSERT INTO aditivo (OID, RITEM, RDEFINICAO, SVALOR, DTVALOR) VALUES "
        "(6201, 1, 6101, '  geral  ', NULL), (6202, 500, 6101, ' próprio ', '2003-02-01 "
        "10:11:12')");
  }
};

TEST_P(Parameters, FoundOnTheItemElseOnItemOne) {
  struct Case {
    const char* name;
    std::int32_t item;
    const char* tipo;
    std::string expected;
  };
  // Item 501 has no value of its own and gets the one of item 1. Only a capital "D" selects the
  // date; "d" gives the text. An unknown name yields an empty result without an error, and the
  // apostrophe in O'BRIEN must not break the statement.
  const Case cases[] = {
      {"PARAM_X", 500, "S", "próprio"},
      {"param_x", 500, "S", "próprio"},
      {"PARAM_X", 501, "S", "geral"},
      {"PARAM_X", 1, "S", "geral"},
      {"PARAM_X", 500, "D", "01/02/2003 10:11:12"},
      {"PARAM_X", 500, "d", "próprio"},
      {"NADA", 500, "S", ""},
      {"O'BRIEN", 500, "S", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.item) + " " + c.tipo);
    EXPECT_EQ(base_->fObterValorParametro(c.name, c.item, c.tipo), c.expected);
    EXPECT_TRUE(reports().empty()) << base_->LastError;
  }
  // The last case finds nothing on item 500, so the lookup goes on to item 1 and leaves that
  // statement behind.
  EXPECT_NE(base_->LastSQL.find("ritem = 1"), std::string::npos);  // the second query ran
}

TEST_P(Parameters, FailsOnANullValueOrAnAmbiguousName) {
  struct Case {
    const char* what;
    std::vector<std::string> setup;
    const char* name;
  };
  // A NULL on the item's own row is a failure and does not fall back to item 1. Ambiguity fails
  // even when only one of the candidates has a value, as with DOIS and DEF2, or when none has, as
  // with DUPLO.
  const Case cases[] = {
      {"NULL value", {"UPDATE aditivo SET SVALOR = NULL WHERE OID = 6202"}, "PARAM_X"},
      {"two categories",
       {"INSERT INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (6002, NULL, 'DOIS'), "
        "(6003, NULL, 'DOIS')",
        "INSERT INTO dadoadicional (OID, RTIPO) VALUES (6103, 6002)",
        "INSERT INTO aditivo (OID, RITEM, RDEFINICAO, SVALOR) VALUES (6203, 500, 6103, 'v')"},
       "DOIS"},
      {"two categories, no value anywhere",
       {"INSERT INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (6004, NULL, 'DUPLO'), "
        "(6005, NULL, 'DUPLO')"},
       "duplo"},
      {"two definitions",
       {"INSERT INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (6006, NULL, 'DEF2')",
        "INSERT INTO dadoadicional (OID, RTIPO) VALUES (6104, 6006), (6105, 6006)",
        "INSERT INTO aditivo (OID, RITEM, RDEFINICAO, SVALOR) VALUES (6204, 500, 6104, 'v')"},
       "DEF2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Changes stay in place from one case to the next, so each case needs names and oids of its
    // own.
    for (const auto& sql : c.setup) exec(sql);
    // "-1" marks a failure, while an empty text means that the parameter was not found.
    EXPECT_EQ(base_->fObterValorParametro(c.name, 500), "-1");
    EXPECT_FALSE(base_->LastError.empty());
    EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CBase.fObterValorParametro"});
  }
}

// Internal names compare as SQL Server's collation does: letter case ignored, so a name
// stored in lower case is found, and two names that differ only in case are one.
TEST_P(Parameters, InternalNamesIgnoreLetterCase) {
  // The given oid 6010 must be the one returned, since the definition inserted next refers to it.
  ASSERT_EQ(base_->cadastrar_categoria(1000, "param_minusculo", 6010), 6010);
  exec("INSERT INTO dadoadicional (OID, RTIPO) VALUES (6110, 6010)");
  exec("INSERT INTO aditivo (OID, RITEM, RDEFINICAO, SVALOR) VALUES (6210, 1, 6110, 'achado')");
  for (const char* name : {"param_minusculo", "PARAM_MINUSCULO", "Param_Minusculo"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(base_->fObterValorParametro(name, 500), "achado");
  }
  EXPECT_EQ(base_->fObterValorParametro("parâm_minusculo", 500), "");  // accents count
  EXPECT_TRUE(reports().empty()) << base_->LastError;
  // SetUp already stored PARAM_X, so this spelling makes a second match and the lookup fails as
  // ambiguous.
  ASSERT_EQ(base_->cadastrar_categoria(1000, "Param_X", 6011), 6011);
  EXPECT_EQ(base_->fObterValorParametro("PARAM_X", 500), "-1");
  EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CBase.fObterValorParametro"});
}

TEST_P(Parameters, RotulosComeAsAnOpenRecordSet) {
  exec(
      "INSERT INTO rotulo (RAPLICATIVO, CONTROLE, VALOR) VALUES (700, 'txtNome', 'Nome'), "
      "(700, 'txtCpf', 'CPF'), (701, 'x', 'y')");
  auto set = base_->fObterRotuloCpo(700);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->State(), rs::adStateOpen);
  EXPECT_EQ(base_->LastSQL, "SELECT controle, valor FROM rotulo WHERE raplicativo = 700");
  // The query has no ORDER BY, so the labels are gathered in a set and compared without regard to
  // row order.
  std::set<std::pair<std::string, std::string>> labels;
  for (; !set->IsEOF(); set->MoveNext())
    labels.insert({set->Value("controle").to_string(), set->Value("valor").to_string()});
  set->Close();
  EXPECT_EQ(labels, (std::set<std::pair<std::string, std::string>>{{"txtCpf", "CPF"},
                                                                   {"txtNome", "Nome"}}));
  // An application without labels still gets a record set, already at its end; an empty pointer is
  // kept for failure, as the next test shows.
  auto none = base_->fObterRotuloCpo(702);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->IsEOF());
}

TEST_P(Parameters, RotulosFailureLeavesLastErrorAlone) {
  base_->LastError = "anterior";
  use_empty_database();
  EXPECT_FALSE(base_->fObterRotuloCpo(700));
  EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CConn.RunSQL"});  // no second report
  // Without a connection object RunSQL cannot be reached, so this time the error is reported by
  // fObterRotuloCpo itself. In both failures the earlier LastError must survive.
  base_->oConn.reset();
  EXPECT_FALSE(base_->fObterRotuloCpo(700));
  EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CBase.fObterRotuloCpo"});
  EXPECT_EQ(base_->LastError, "anterior");
}

TEST_P(Parameters, ARefusedStatementIsReportedTwice) {
  use_empty_database();
  // In contrast to fObterRotuloCpo, this lookup adds its own report after RunSQL's and replaces
  // LastError.
  EXPECT_EQ(base_->fObterValorParametro("PARAM_X", 500), "-1");
  EXPECT_EQ(reports(), (std::vector<std::string>{"Tessela.CConn.RunSQL",
                                                 "Tessela.CBase.fObterValorParametro"}));
  EXPECT_EQ(base_->LastError, "91 - Objeto não definido");
}

INSTANTIATE_TEST_SUITE_P(Providers, Additives, ::testing::ValuesIn(providers()), provider_name);
INSTANTIATE_TEST_SUITE_P(Providers, Parameters, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::testing
