// Contacts, addresses and communications on a real database: the rows each operation
// writes, and how a failing step stops it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "component/dispatch.h"
#include "records/records_fixture.h"

namespace tessela::testing {
namespace {

// Runs the contact, address and communication operations of base_ on each database provider, then
// reads the tables back with plain queries to see which rows were written. The operations write
// step by step with no rollback, so the failure tests break one step, through a refusing trigger,
// a dropped table or a missing oid allocation, and check which earlier rows stay and which later
// ones never appear. After that they look at LastError and at reports(), which lists the routines
// that logged a failure, innermost first, and empties the log as it does so.
class ContactsTest : public RecordsTest {
 protected:
  // Makes the database refuse new rows of `table` for which `condition` (over NEW) holds.
  void refuse_inserts(const std::string& table, const std::string& condition) {
    // PostgreSQL triggers can only call a function, so the condition goes into a PL/pgSQL body
    // there, while SQLite takes it in the trigger's WHEN clause. Both raise the text 'recusado',
    // which tests can look for in LastError.
    if (on_postgresql(GetParam())) {
      // The function is named after the table, for example refuse_item, and is created without OR
      // REPLACE, so a second call for the same table in one database would fail.
      db_->conex->execute_native("CREATE FUNCTION refuse_" + table +
                                 "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF " + condition +
                                 " THEN RAISE EXCEPTION 'recusado'; END IF; RETURN NEW; END $$");
      // BEFORE INSERT with FOR EACH ROW judges each row before it is stored; RETURN NEW in the
      // function lets the rows that don't match through unchanged.
      db_->conex->execute_native("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table +
                                 " FOR EACH ROW EXECUTE FUNCTION refuse_" + table + "()");
      return;
    }
    // ABORT undoes only the statement that fired the trigger, so rows written by earlier
    // statements stay. The failure tests depend on that.
    exec_native("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table + " WHEN " +
                condition + " BEGIN SELECT RAISE(ABORT, 'recusado'); END");
  }

  // The roles of the groupings of `item` under `company`.
  std::set<long> roles(std::int32_t item, std::int32_t company) {
    // A set drops duplicates: two links with the same role look like one here, so tests that care
    // about the number of links also use count().
    std::set<long> out;
    for (const auto& r : query("SELECT RPAPEL FROM agrupamento WHERE RITEM = " +
                               std::to_string(item) + " AND RGRUPO = " + std::to_string(company)))
      out.insert(r[0].to_long());
    return out;
  }
};

TEST_P(ContactsTest, CadastrarContatoWritesItemPessoaPessoafisicaClassificationAndGrouping) {
  // Through the dispatch table, so pRespCadastro takes its default 1.
  const std::int32_t oid = call(*base_, "cadastrar_contato", {"Ana Lima", 501, 601}).to_long();
  // An allocated oid must lie above 7, because 7 passed as an oid asks for a new one. The check
  // also rules out the failure value -1, and stops the test before it queries for a row that isn't
  // there.
  ASSERT_GT(oid, 7) << base_->LastError;
  const std::string id = std::to_string(oid);

  const auto item = query("SELECT CID, NOME, CRIADOPOR, ATUALIZADOPOR FROM item WHERE OID = " + id);
  ASSERT_EQ(item.size(), 1u);
  EXPECT_EQ(item[0][0].to_long(), 45);
  EXPECT_EQ(item[0][1].to_string(), "Ana Lima");
  // The default 1 of pRespCadastro ends up in both columns, as creator and as last changer.
  EXPECT_EQ(item[0][2].to_long(), 1);
  EXPECT_EQ(item[0][3].to_long(), 1);

  const auto pessoa = query("SELECT RAZAOSOCIAL, IDENTIFICADOR FROM pessoa WHERE OID = " + id);
  ASSERT_EQ(pessoa.size(), 1u);
  EXPECT_EQ(pessoa[0][0], Variant(""));  // empty text, not NULL
  EXPECT_TRUE(pessoa[0][1].is_null());
  EXPECT_EQ(count("pessoafisica", "OID = " + id), 1);
  EXPECT_EQ(count("classificacao", "RITEM = " + id + " AND RCATEGORIA = 1000"), 1);
  // Counting without a condition covers the whole table, so a stray classification for another
  // item or category would show too.
  EXPECT_EQ(count("classificacao"), 1);
  EXPECT_EQ(roles(oid, 601), (std::set<long>{501}));
  EXPECT_EQ(count("agrupamento"), 1);
  EXPECT_EQ(base_->LastError, "");
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_P(ContactsTest, CadastrarContatoStopsWhenItsItemCannotBeCreated) {
  // Only rows of CID 45, the one a contact's item is written with, are refused; other items could
  // still be inserted.
  refuse_inserts("item", "NEW.CID = 45");
  EXPECT_EQ(base_->cadastrar_contato("Ana Lima", 501, 601), -1);

  // The item comes first, so its failure must leave all the later tables empty.
  EXPECT_EQ(count("pessoa"), 0);
  EXPECT_EQ(count("pessoafisica"), 0);
  EXPECT_EQ(count("agrupamento"), 0);
  // rfind with position 0 can match only at the very start, which makes this a "starts with" test.
  // The contact puts 1001 in front, while the database's own text survives behind it.
  EXPECT_EQ(base_->LastError.rfind("1001 - ", 0), 0u) << base_->LastError;
  EXPECT_NE(base_->LastError.find("recusado"), std::string::npos) << base_->LastError;
  // Reported by the item operation, then again by the contact.
  EXPECT_EQ(reports(), (std::vector<std::string>{"Tessela.CBase.cadastrar_item",
                                                 "Tessela.CBase.cadastrar_contato"}));
}

TEST_P(ContactsTest, CadastrarContatoKeepsTheRowsWrittenBeforeAFailingClassification) {
  // A condition that always holds refuses every classification, whatever its category.
  refuse_inserts("classificacao", "1 = 1");
  EXPECT_EQ(base_->cadastrar_contato("Ana Lima", 501, 601, 33), -1);

  // The fourth argument, 33, replaces the default 1 as CRIADOPOR. The item, pessoa and
  // pessoafisica rows remain because nothing takes them back when the classification fails.
  EXPECT_EQ(count("item", "CID = 45 AND CRIADOPOR = 33"), 1);
  EXPECT_EQ(count("pessoa"), 1);
  EXPECT_EQ(count("pessoafisica"), 1);
  EXPECT_EQ(count("agrupamento"), 0);  // stopped before the grouping
  EXPECT_EQ(base_->LastError.rfind("1001 - ", 0), 0u) << base_->LastError;
  EXPECT_EQ(reports(), (std::vector<std::string>{"Tessela.CBase.Cadastrar_Classificacao",
                                                 "Tessela.CBase.cadastrar_contato"}));
}

TEST_P(ContactsTest, AlterarContatoReplacesOnlyTheJobTitleLinksToThatCompany) {
  // A role counts as a job title only if cargo_r has its oid. Roles 501 and 502 get a row here;
  // 900, used below, does not.
  exec("INSERT INTO cargo_r (OID, NOME) VALUES (501, 'Gerente')");
  exec("INSERT INTO cargo_r (OID, NOME) VALUES (502, 'Diretor')");
  // The item needs the explicit oid 123 so that the links below can name it, and it must exist
  // because alterar_contato changes the item before it touches the links.
  ASSERT_EQ(base_->cadastrar_item(1, "Beto", 45, 123), 123) << base_->LastError;
  exec("INSERT INTO agrupamento (OID, RPAPEL, RGRUPO, RITEM) VALUES (9001, 501, 601, 123)");
  exec("INSERT INTO agrupamento (OID, RPAPEL, RGRUPO, RITEM) VALUES (9002, 502, 601, 123)");
  // Kept: another company, a role that is no job title, another contact of the company.
  exec("INSERT INTO agrupamento (OID, RPAPEL, RGRUPO, RITEM) VALUES (9003, 501, 602, 123)");
  // Link 9004 differs from 9001 only in its role, 900, which has no cargo_r row; 9005 differs only
  // in its contact, 124.
  exec("INSERT INTO agrupamento (OID, RPAPEL, RGRUPO, RITEM) VALUES (9004, 900, 601, 123)");
  exec("INSERT INTO agrupamento (OID, RPAPEL, RGRUPO, RITEM) VALUES (9005, 501, 601, 124)");

  EXPECT_EQ(base_->alterar_contato("123", "Beto Souza", 502, 601, 33), 123) << base_->LastError;

  const auto item = query("SELECT NOME, ATUALIZADOPOR FROM item WHERE OID = 123");
  EXPECT_EQ(item[0][0].to_string(), "Beto Souza");
  EXPECT_EQ(item[0][1].to_long(), 33);
  // Links 9001 and 9002 are deleted and one new link with role 502 is added, while 9004 stays,
  // which gives 502 and 900.
  EXPECT_EQ(roles(123, 601), (std::set<long>{502, 900}));
  // The set above would look the same if 9002 had survived beside the new link, so the rows are
  // counted as well.
  EXPECT_EQ(count("agrupamento", "RITEM = 123 AND RGRUPO = 601 AND RPAPEL = 502"), 1);
  EXPECT_EQ(roles(123, 602), (std::set<long>{501}));
  EXPECT_EQ(roles(124, 601), (std::set<long>{501}));
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_P(ContactsTest, AlterarContatoRefusesAnOidThatIsNoNumberBeforeWriting) {
  ASSERT_EQ(base_->cadastrar_item(1, "Beto", 45, 123), 123);
  exec("INSERT INTO cargo_r (OID, NOME) VALUES (501, 'Gerente')");
  exec("INSERT INTO agrupamento (OID, RPAPEL, RGRUPO, RITEM) VALUES (9001, 501, 601, 123)");
  // The last two texts start with digits, so a conversion that stops at the first odd character
  // would read them as 123 and 12. The whole text has to be a number.
  for (const char* bad : {"abc", "", "123; DELETE FROM agrupamento", "12 3"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(base_->alterar_contato(bad, "Outro", 502, 601), -1);
    EXPECT_EQ(base_->LastError.rfind("13 - ", 0), 0u) << base_->LastError;
    EXPECT_EQ(scalar("SELECT NOME FROM item WHERE OID = 123").to_string(), "Beto");
    EXPECT_EQ(count("agrupamento"), 1);
    EXPECT_EQ(roles(123, 601), (std::set<long>{501}));
    // One report per pass: reports() must be called in each round, or the next one would also see
    // this round's entry.
    EXPECT_EQ(reports(), (std::vector<std::string>{"Tessela.CBase.alterar_contato"}));
  }
}

// Item 123 is never created here, so alterar_item fails and the existing link 9001 must survive
// although it matches the contact, the company and a job title.
TEST_P(ContactsTest, AlterarContatoOfAMissingItemStopsBeforeTheLinks) {
  exec("INSERT INTO cargo_r (OID, NOME) VALUES (501, 'Gerente')");
  exec("INSERT INTO agrupamento (OID, RPAPEL, RGRUPO, RITEM) VALUES (9001, 501, 601, 123)");
  EXPECT_EQ(base_->alterar_contato("123", "Beto", 502, 601), -1);
  EXPECT_EQ(base_->LastError.rfind("1001 - ", 0), 0u) << base_->LastError;
  EXPECT_EQ(roles(123, 601), (std::set<long>{501}));
  // Both levels report: first alterar_item, where the failure arose, then alterar_contato, which
  // passes it on under 1001.
  EXPECT_EQ(reports(), (std::vector<std::string>{"Tessela.CBase.alterar_item",
                                                 "Tessela.CBase.alterar_contato"}));
}

// The delete runs on the connection itself (one report, none from RunSQL), with the
// contact's oid bound rather than written into its text.
TEST_P(ContactsTest, AlterarContatoReportsAFailingDeleteWithItsText) {
  ASSERT_EQ(base_->cadastrar_item(1, "Beto", 45, 123), 123);
  // The delete reads cargo_r in a subselect, so dropping that table makes it fail while the change
  // to the item before it still works.
  exec("DROP TABLE cargo_r");
  EXPECT_EQ(base_->alterar_contato("123", "Beto Souza", 502, 601), -1);
  // The new name stays although the call returned -1, since the item was saved before the delete
  // ran.
  EXPECT_EQ(scalar("SELECT NOME FROM item WHERE OID = 123").to_string(), "Beto Souza");
  // The new link is written after the delete, so a failed delete must also mean that no link is
  // added.
  EXPECT_EQ(count("agrupamento"), 0);
  EXPECT_EQ(base_->LastSQL,
            "DELETE FROM agrupamento WHERE rpapel IN (SELECT oid FROM cargo_r) "
            "AND ritem IN (SELECT oid FROM item_r) AND rgrupo = 601 AND ritem = ?");
  EXPECT_EQ(reports(), (std::vector<std::string>{"Tessela.CBase.alterar_contato"}));
}

TEST_P(ContactsTest, CadastrarEnderecoNamesItsItemStreetComplementAndNumber) {
  // The first argument, 601, is the item the address belongs to and is stored in RITEM. The
  // address itself gets a new oid, shared by its own item row and its endereco row.
  const std::int32_t oid =
      call(*base_, "cadastrar_endereco",
           {601, 77, "01310-100", "Centro", "", "100", "Rua Augusta", "perto do metrô"})
          .to_long();
  ASSERT_GT(oid, 7) << base_->LastError;
  const std::string id = std::to_string(oid);

  const auto item = query("SELECT CID, NOME, CRIADOPOR FROM item WHERE OID = " + id);
  ASSERT_EQ(item.size(), 1u);
  EXPECT_EQ(item[0][0].to_long(), 26);
  // The name is street, complement and number joined by single blanks: "Rua Augusta" + " " + "" +
  // " " + "100" has two blanks in the middle.
  EXPECT_EQ(item[0][1].to_string(), "Rua Augusta  100");  // the empty complement keeps its blanks
  EXPECT_EQ(item[0][2].to_long(), 1);
  const auto e = query(
      "SELECT RITEM, RCIDADE, CEP, BAIRRO, COMPLEMENTO, NUMERO, RUA, REFERENCIA FROM endereco "
      "WHERE OID = " +
      id);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0][0].to_long(), 601);
  EXPECT_EQ(e[0][1].to_long(), 77);
  EXPECT_EQ(e[0][2].to_string(), "01310-100");
  EXPECT_EQ(e[0][3].to_string(), "Centro");
  EXPECT_EQ(e[0][4], Variant(""));
  EXPECT_EQ(e[0][5].to_string(), "100");
  EXPECT_EQ(e[0][6].to_string(), "Rua Augusta");
  EXPECT_EQ(e[0][7].to_string(), "perto do metrô");
  EXPECT_EQ(count("classificacao", "RITEM = " + id + " AND RCATEGORIA = 1066"), 1);
}

TEST_P(ContactsTest, AlterarEnderecoRewritesTheRowAndRenamesTheItem) {
  const std::int32_t oid =
      base_->cadastrar_endereco(601, 77, "01310-100", "Centro", "ap 3", "100", "Rua Augusta", "");
  ASSERT_GT(oid, 7);
  const std::string id = std::to_string(oid);
  EXPECT_EQ(base_->alterar_endereco(oid, 602, 78, "20000-000", "Lapa", "", "", "Rua do Ouvidor",
                                    "esquina", 33),
            oid)
      << base_->LastError;

  const auto item = query("SELECT NOME, ATUALIZADOPOR FROM item WHERE OID = " + id);
  // With complement and number both empty, the two joining blanks are left at the end of the name
  // and are not trimmed.
  EXPECT_EQ(item[0][0].to_string(), "Rua do Ouvidor  ");
  EXPECT_EQ(item[0][1].to_long(), 33);
  const auto e = query(
      "SELECT RITEM, RCIDADE, CEP, BAIRRO, COMPLEMENTO, NUMERO, RUA, REFERENCIA FROM endereco "
      "WHERE OID = " +
      id);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0][0].to_long(), 602);
  EXPECT_EQ(e[0][1].to_long(), 78);
  EXPECT_EQ(e[0][2].to_string(), "20000-000");
  EXPECT_EQ(e[0][3].to_string(), "Lapa");
  EXPECT_EQ(e[0][4].to_string(), "");
  EXPECT_EQ(e[0][5].to_string(), "");
  EXPECT_EQ(e[0][6].to_string(), "Rua do Ouvidor");
  EXPECT_EQ(e[0][7].to_string(), "esquina");
  EXPECT_EQ(count("classificacao", "RITEM = " + id), 1);  // classification unchanged
  // LastSQL holds the SELECT that fetched the address row, which shows that endereco was opened
  // after the item had been dealt with.
  EXPECT_EQ(base_->LastSQL, "SELECT * FROM endereco WHERE oid = " + id);
}

TEST_P(ContactsTest, AlterarEnderecoOfAnItemWithoutEnderecoRenamesItThenFails) {
  // An item made directly by cadastrar_item has CID 26 like an address, but no endereco row.
  const std::int32_t oid = base_->cadastrar_item(1, "velho", 26);
  ASSERT_GT(oid, 7);
  EXPECT_EQ(base_->alterar_endereco(oid, 602, 78, "20000-000", "Lapa", "fundos", "9", "Rua A", ""),
            -1);
  // The item is renamed before the endereco row is looked for, so the new name stays even though
  // the call fails.
  EXPECT_EQ(scalar("SELECT NOME FROM item WHERE OID = " + std::to_string(oid)).to_string(),
            "Rua A fundos 9");
  EXPECT_EQ(count("endereco"), 0);
  // 3021 is the ADO number for having no current record: the SELECT itself worked but found no
  // row, which is why only alterar_endereco reports.
  EXPECT_EQ(base_->LastError.rfind("3021 - ", 0), 0u) << base_->LastError;
  EXPECT_EQ(reports(), (std::vector<std::string>{"Tessela.CBase.alterar_endereco"}));
}

TEST_P(ContactsTest, CadastrarComunicacaoWritesOneRowAndNoItem) {
  // Taken before the call, because the item count must not move: a communication has an oid of its
  // own but, unlike an address, no item row.
  const long items = count("item");
  EXPECT_TRUE(call(*base_, "cadastrar_comunicacao", {601, 1121, 4, "ana@example.com"}).to_bool())
      << base_->LastError;
  const auto c = query("SELECT RITEM, RTIPO, RENDERECO, VALOR, OID FROM comunicacao");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0][0].to_long(), 601);
  EXPECT_EQ(c[0][1].to_long(), 1121);
  EXPECT_EQ(c[0][2].to_long(), 4);
  EXPECT_EQ(c[0][3].to_string(), "ana@example.com");
  EXPECT_GT(c[0][4].to_long(), 7);
  EXPECT_EQ(count("item"), items);
}

TEST_P(ContactsTest, CadastrarComunicacaoWithoutANewOidWritesNoRow) {
  // Without the allocation procedure Gerar_Oid fails, and the row must not be written with -1 as
  // its oid.
  remove_oid_allocation();
  EXPECT_FALSE(base_->cadastrar_comunicacao(601, 1121, 4, "x"));
  EXPECT_EQ(count("comunicacao"), 0);
  EXPECT_EQ(base_->LastError.rfind("1001 - ", 0), 0u) << base_->LastError;
  EXPECT_EQ(reports(), (std::vector<std::string>{"Tessela.CBase.Gerar_Oid",
                                                 "Tessela.CBase.cadastrar_comunicacao"}));
}

TEST_P(ContactsTest, AlterarComunicacaoRewritesAnExistingRow) {
  ASSERT_TRUE(base_->cadastrar_comunicacao(601, 1121, 4, "antes"));
  // The table holds exactly one row at this point, so the query needs no condition.
  const std::int32_t oid = scalar("SELECT OID FROM comunicacao").to_long();
  EXPECT_TRUE(base_->alterar_comunicacao(oid, 602, 1122, 0, "depois")) << base_->LastError;
  const auto c = query("SELECT RITEM, RTIPO, RENDERECO, VALOR FROM comunicacao");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0][0].to_long(), 602);
  EXPECT_EQ(c[0][1].to_long(), 1122);
  EXPECT_EQ(c[0][2].to_long(), 0);
  EXPECT_EQ(c[0][3].to_string(), "depois");
}

TEST_P(ContactsTest, AlterarComunicacaoOfAMissingOidChangesNothing) {
  ASSERT_TRUE(base_->cadastrar_comunicacao(601, 1121, 4, "antes"));
  const std::int32_t oid = scalar("SELECT OID FROM comunicacao").to_long();
  // With a single row in the table, its oid plus 1000 is sure to match nothing.
  EXPECT_FALSE(base_->alterar_comunicacao(oid + 1000, 602, 1122, 0, "depois"));
  EXPECT_EQ(base_->LastError, "1001 - A comunicação que está sendo alterada não existe!");
  EXPECT_EQ(scalar("SELECT VALOR FROM comunicacao").to_string(), "antes");
  EXPECT_EQ(base_->LastSQL, "SELECT * FROM comunicacao WHERE oid = " + std::to_string(oid + 1000));
  EXPECT_EQ(reports(), (std::vector<std::string>{"Tessela.CBase.alterar_comunicacao"}));
}

// Each test runs once per provider; GetParam() tells which one, and refuse_inserts chooses its SQL
// by it.
INSTANTIATE_TEST_SUITE_P(Providers, ContactsTest, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::testing
