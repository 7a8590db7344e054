// Groupings, classifications and categories on a database made from the schema.
#include "records/records_fixture.h"

namespace tessela::testing {
namespace {

using Groupings = RecordsTest;

// Checks that groupings, classifications and categories are stored with the oids, links and names
// asked for, and what is reported when they are refused. The tests call base_ and then read the
// rows back through the fixture's own queries. LastSQL holds just the table name after these
// inserts, since the rows go in through an opened table instead of an SQL text.
TEST_P(Groupings, CadastrarAgrupamentoTwiceMakesTwoRows) {
  EXPECT_TRUE(base_->cadastrar_agrupamento(10, 20, 30));
  EXPECT_EQ(base_->LastSQL, "agrupamento");
  EXPECT_TRUE(base_->cadastrar_agrupamento(10, 20, 30));
  auto rows = query("SELECT OID, RPAPEL, RGRUPO, RITEM FROM agrupamento ORDER BY OID");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0][0].to_long(), rows[1][0].to_long());
  for (const auto& r : rows) {
    EXPECT_EQ(r[1].to_long(), 10);
    EXPECT_EQ(r[2].to_long(), 20);
    EXPECT_EQ(r[3].to_long(), 30);
  }
}

TEST_P(Groupings, CadastrarClassificacao) {
  // Takes an oid only to learn where the sequence stands: the next one allocated must be before +
  // 1, as checked below.
  std::int32_t before = base_->Gerar_Oid();
  EXPECT_TRUE(base_->cadastrar_classificacao(30, 1000));
  EXPECT_EQ(base_->LastSQL, "classificacao");
  auto rows = query("SELECT OID, RITEM, RCATEGORIA FROM classificacao");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].to_long(), before + 1);
  EXPECT_EQ(rows[0][1].to_long(), 30);
  EXPECT_EQ(rows[0][2].to_long(), 1000);
}

TEST_P(Groupings, CadastrarCategoria) {
  struct Case {
    const char* what;
    std::string name;
    std::int32_t oid;
    bool allocates;
    std::string stored;  // "CAT?" stands for CAT and the allocated oid
  };
  // Oid 7 asks for a new oid, and other values such as 300 are used as they are. An empty name
  // becomes "CAT" followed by the final oid, so oid 300 gives CAT300.
  const Case cases[] = {
      {"only the parent", "", 7, true, "CAT?"},
      {"oid, no name", "", 300, false, "CAT300"},
      {"name as given", "Nome_Misto", 301, false, "Nome_Misto"},
      {"name and a fresh oid", "OUTRO", 7, true, "OUTRO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew in each round, because the rounds that allocate move the sequence on.
    std::int32_t before = base_->Gerar_Oid();
    std::int32_t oid = base_->cadastrar_categoria(1000, c.name, c.oid);
    EXPECT_EQ(oid, c.allocates ? before + 1 : c.oid);
    EXPECT_EQ(base_->LastSQL, "categoria");
    auto rows = query("SELECT RSUPER, NOMEINTERNO FROM categoria WHERE OID = " +
                      std::to_string(oid));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].to_long(), 1000);
    EXPECT_EQ(rows[0][1].to_string(),
              c.stored == "CAT?" ? "CAT" + std::to_string(oid) : c.stored);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_P(Groupings, CadastrarCategoriaRefusesOidMinusOne) {
  // The count is compared with its earlier value, so the test doesn't depend on the table starting
  // out empty.
  const long before = count("categoria");
  EXPECT_EQ(base_->cadastrar_categoria(1000, "X", -1), -1);
  EXPECT_EQ(base_->LastError, "1001 - -1 não é um oid válido.");
  EXPECT_EQ(reports(), std::vector<std::string>{"Tessela.CBase.cadastrar_categoria"});
  EXPECT_EQ(count("categoria"), before);
}

TEST_P(Groupings, ARefusedTableIsReportedTwice) {
  use_empty_database();  // no categoria table, and no oid allocation: give the oid
  EXPECT_EQ(base_->cadastrar_categoria(1000, "", 300), -1);
  EXPECT_EQ(reports(), (std::vector<std::string>{"Tessela.CConn.OpenTable",
                                                 "Tessela.CBase.cadastrar_categoria"}));
  // The table could not be opened, so there is no record set to use, and that is the error left in
  // base_; the database's refusal is reported by the CConn first.
  EXPECT_EQ(base_->LastError, "91 - Objeto não definido");
}

INSTANTIATE_TEST_SUITE_P(Providers, Groupings, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::testing
