// Accounting account lookups on a small chart: which association wins, what counts as
// found, and the failure results.
#include <gtest/gtest.h>

#include <string>

#include "component/dispatch.h"
#include "records/records_fixture.h"

namespace tessela::testing {
namespace {

// Builds a small chart of accounts in the test database and checks three lookups on it: the
// account associated with an item, the analytic account under a synthetic one, and the account's
// number as text. SetUp inserts accounts first, then associations that point to them, and puts one
// account and one association in the recycle bin. Each test then calls the lookups and compares
// the result, the SQL left in LastSQL and the errors collected by reports(). The last test removes
// the account table and view, so it sees each lookup's result on failure.
class AccountsTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    // The base SetUp may return with no usable database; inserting rows would then fail for a
    // reason that has nothing to do with the lookups.
    if (!ready()) return;
    // Accounts are items; 300 and 301 are synthetic accounts. 205 is in the recycle bin.
    account(201, 300, "'1.1.01   '");
    account(202, 300, "'  2.01 '");
    // Spaces on both sides here, and only at the end for 201, so that the trimming test covers
    // both ends of the number.
    account(203, 300, "'3'");
    account(204, 301, "'4'");
    account(205, 300, "'5'");
    account(206, 300, "NULL");
    exec("INSERT INTO excluido (OID, CID, NOME) VALUES (205, 77, 'conta 205')");
    // Chart 900, item 50: (source, category) -> account.
    association(8001, 900, 50, 7, 7, 201);
    association(8002, 900, 50, 7, 20, 202);
    association(8003, 900, 50, 7, 3, 203);
    association(8004, 900, 50, 30, 20, 204);
    association(8005, 900, 50, 7, 40, 205);
    // Analytic accounts (category 12493) of items 60 to 63.
    association(8010, 900, 60, 7, 12493, 201);
    association(8011, 900, 60, 7, 12493, 204);
    association(8012, 900, 61, 7, 12493, 205);
    association(8013, 900, 62, 7, 55, 202);
    association(8014, 900, 63, 7, 12493, 202);
    exec("INSERT INTO excluido (OID, CID, NOME) VALUES (8014, 78, 'associação 8014')");
  }

  // The number goes into the statement as it stands, so a text must bring its own quotes; that is
  // what lets account 206 pass a bare NULL. The account needs a row in both tables under one oid.
  void account(int oid, int synthetic, const std::string& number) {
    const std::string id = std::to_string(oid);
    exec("INSERT INTO item (OID, CID, NOME, RESCOPO, EXCLUIDO) VALUES (" + id + ", 77, 'conta " +
         id + "', " + std::to_string(synthetic) + ", 0)");
    exec("INSERT INTO contacontabil (OID, HIERARQUIANUMERO) VALUES (" + id + ", " + number + ")");
  }
  void association(int oid, int chart, int item, int source, int category, int account) {
    exec(
        "INSERT INTO CONTAASSOCIADA (OID, RPLANODECONTAS, RITEM, RFONTEDOVALOR, RCATEGORIA, "
        "RCONTACONTABIL) VALUES (" +
        std::to_string(oid) + ", " + std::to_string(chart) + ", " + std::to_string(item) + ", " +
        std::to_string(source) + ", " + std::to_string(category) + ", " + std::to_string(account) +
        ")");
  }
};

TEST_P(AccountsTest, FBuscarContaAssociadaTakesTheHighestCategoryThenSource) {
  struct Case {
    const char* what;
    int chart, item, source, category;
    long expected;
  };
  // Rows qualify when the source is 7 or the one asked for, and the category likewise; the highest
  // category wins, then the highest source. For source 30 and category 20, rows 8001, 8002 and
  // 8004 qualify: category 20 leaves 8002 and 8004, and source 30 beats 7, giving 204. For
  // category 3, the general 7 sorts first, giving 201.
  for (const Case& c : {
           Case{"category 20 against 7", 900, 50, 7, 20, 202},
           Case{"its own source beats 7 within the category", 900, 50, 30, 20, 204},
           Case{"another source falls back to 7", 900, 50, 31, 20, 202},
           Case{"category 3 against 7: 7 sorts above", 900, 50, 7, 3, 201},
           Case{"an account in the recycle bin does not count", 900, 50, 7, 40, 201},
           Case{"an unknown category takes the general one", 900, 50, 7, 99, 201},
           Case{"another chart", 901, 50, 7, 20, 0},
           Case{"another item", 900, 51, 7, 20, 0},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        call(*base_, "fBuscarContaAssociada", {c.chart, c.item, c.source, c.category}).to_long(),
        c.expected);
  }
  // LastSQL holds the statement of the last case in the loop, chart 900 and item 51, so adding or
  // moving cases changes this text. The spacing is compared too, including the two blanks after
  // RCATEGORIA.
  EXPECT_EQ(
      base_->LastSQL,
      "SELECT RCONTACONTABIL FROM CONTAASSOCIADA, CONTACONTABIL_R WHERE RPLANODECONTAS = 900 "
      "AND RITEM = 51 AND RFONTEDOVALOR IN (7,7) AND RCATEGORIA  IN (7,20) "
      "AND CONTACONTABIL_R.OID = RCONTACONTABIL ORDER BY RCATEGORIA DESC, RFONTEDOVALOR DESC");
  // Finding nothing gives 0 and reports no error.
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_P(AccountsTest, FBuscarContaAnaliticaFindsTheAnalyticAccountUnderTheSyntheticOne) {
  struct Case {
    const char* what;
    int item, synthetic;
    long expected;
  };
  // Item 60 under 302 has analytic associations but none whose account belongs there, so the
  // result is 0. Items 61 to 63 each have a single association that must be passed over for a
  // different reason.
  for (const Case& c : {
           Case{"under 300", 60, 300, 201},
           Case{"under 301", 60, 301, 204},
           Case{"under no synthetic account of the item", 60, 302, 0},
           Case{"an account in the recycle bin", 61, 300, 0},
           Case{"an association of another category", 62, 300, 0},
           Case{"an association in the recycle bin", 63, 300, 0},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base_->fBuscarContaAnalitica(c.item, c.synthetic), c.expected);
  }
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_P(AccountsTest, FObterCodContaContabilTrimsTheNumber) {
  EXPECT_EQ(call(*base_, "fObterCodContaContabil", {201}).to_string(), "1.1.01");
  EXPECT_EQ(base_->fObterCodContaContabil(202), "2.01");
  // Checked before the next lookup, which would replace LastSQL.
  EXPECT_EQ(base_->LastSQL, "SELECT hierarquianumero FROM contacontabil WHERE oid = 202");
  EXPECT_EQ(base_->fObterCodContaContabil(999), "");  // no such account: no failure
  EXPECT_EQ(reports(), std::vector<std::string>{});
  EXPECT_EQ(base_->LastError, "");
}

TEST_P(AccountsTest, FObterCodContaContabilReportsANullNumber) {
  // Unlike account 999, the row exists and its number is NULL: the result is the same empty text,
  // but this time an error is left and reported.
  EXPECT_EQ(base_->fObterCodContaContabil(206), "");
  EXPECT_EQ(base_->LastError.rfind("13 - ", 0), 0u) << base_->LastError;
  EXPECT_EQ(reports(), (std::vector<std::string>{"Tessela.CBase.fObterCodContaContabil"}));
}

TEST_P(AccountsTest, AFailedQueryGivesEachLookupsFailureResult) {
  exec("DROP VIEW CONTACONTABIL_R");
  exec("DROP TABLE contacontabil");
  // Here 0 means failure as well as not found, so a caller must look at the error to tell them
  // apart; fBuscarContaAnalitica uses -1 for failure and keeps 0 for not found.
  EXPECT_EQ(base_->fBuscarContaAssociada(900, 50, 7, 20), 0);
  EXPECT_EQ(base_->fBuscarContaAnalitica(60, 300), -1);
  EXPECT_EQ(base_->fObterCodContaContabil(201), "");
  EXPECT_EQ(base_->LastError, "91 - Objeto não definido");
  // Each reported by RunSQL, then by the lookup.
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "Tessela.CConn.RunSQL", "Tessela.CBase.fBuscarContaAssociada",
                           "Tessela.CConn.RunSQL", "Tessela.CBase.fBuscarContaAnalitica",
                           "Tessela.CConn.RunSQL", "Tessela.CBase.fObterCodContaContabil"}));
}

INSTANTIATE_TEST_SUITE_P(Providers, AccountsTest, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::testing
