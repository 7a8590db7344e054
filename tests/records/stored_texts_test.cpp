// Texts the record members store or look up, on every provider: kept byte for byte or refused
// before anything is written.
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "records/records_fixture.h"
#include "recordset/providers/provider.h"

namespace tessela::testing {
namespace {

using namespace std::string_literals;

// Parameter PARAM_A of item 1 holds "valor A".
class StoredTexts : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    exec("INSERT INTO categoria (OID, RSUPER, NOMEINTERNO) VALUES (6001, NULL, 'PARAM_A')");
    exec("INSERT INTO dadoadicional (OID, RTIPO) VALUES (6101, 6001)");
    exec("INSERT INTO aditivo (OID, RITEM, RDEFINICAO, SVALOR) VALUES (6201, 1, 6101, 'valor A')");
  }

  // Native SQLite keeps a NUL byte; the ODBC drivers would cut the text there.
  bool keeps_nul() { return GetParam().name == "SQLite"; }
};

TEST_P(StoredTexts, TextWithNulIsKeptWholeOrRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* member;
    std::function<std::string()> call;  // the member's answer, as text
    std::string kept;                   // the answer where NUL is kept
    std::function<long()> rows;         // rows the call may have written
    std::function<void()> check_kept;   // what was stored where NUL is kept
  };
  const Case cases[] = {
      {"cadastrar_item",
       [&] { return std::to_string(base_->cadastrar_item(55, "nul\0tail"s, 100, 8)); }, "8",
       [&] { return count("item", "CID = 100"); },
       [&] { EXPECT_EQ(scalar("SELECT NOME FROM item WHERE OID = 8"), Variant("nul\0tail"s)); }},
      {"fObterValorParametro", [&] { return base_->fObterValorParametro("PARAM_A\0zzz"s); }, "",
       [] { return 0L; }, [] {}},
      {"fObterNovoNumOrd", [&] { return std::to_string(base_->fObterNovoNumOrd("Z\0Q"s)); }, "1",
       [&] { return count("chaveunica"); },
       [&] {
         EXPECT_EQ(base_->fObterNovoNumOrd("Z\0Q"s), 2);
         EXPECT_EQ(query("SELECT OID FROM chaveunica WHERE DESCRICAO = ?", {Variant("##Z\0Q##2"s)})
                       .size(),
                   1u);
         EXPECT_EQ(base_->fObterNovoNumOrd("Z"), 1);  // a series of its own
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    if (keeps_nul()) {
      EXPECT_EQ(c.call(), c.kept) << base_->LastError;
      EXPECT_TRUE(reports().empty());
      c.check_kept();
    } else {
      EXPECT_EQ(c.call(), "-1");
      // A lookup's refusal is RunSQL's, the member then failing without a set.
      const std::string refused = "5 - Argumento inválido";
      EXPECT_TRUE(base_->LastError == refused || conn_->LastError == refused)
          << base_->LastError << " / " << conn_->LastError;
      EXPECT_EQ(c.rows(), 0);
      EXPECT_EQ(reports().back(), "Tessela.CBase."s + c.member);
    }
  }
  EXPECT_EQ(base_->fObterValorParametro("PARAM_A"), "valor A");  // the connection goes on
}

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The failure number and text a statement of the fixture's own connection ends with.
std::pair<std::int32_t, std::string> refusal(RecordsTest& t, const std::string& sql,
                                             std::vector<Variant> params) {
  try {
    t.exec(sql, std::move(params));
  } catch (const Failure& f) {
    return {f.number(), f.description()};
  }
  return {0, ""};
}

// Declared widths hold on every engine, in characters, SQLite files included.
TEST_P(StoredTexts, TextsLongerThanTheirColumnAreRefusedWithOneNumber) {
  struct Case {
    std::string name;
    bool fits;
  };
  const Case names[] = {{repeat("a", 255), true},  {repeat("a", 256), false},
                        {repeat("ç", 255), true},  {repeat("ç", 256), false},
                        {repeat("日", 255), true}, {repeat("é", 300), false}};
  std::int32_t oid = 100;
  for (const auto& c : names) {
    SCOPED_TRACE(std::to_string(c.name.size()) + " bytes");
    ++oid;
    std::int32_t got = base_->cadastrar_item(55, c.name, 100, oid);
    if (c.fits) {
      EXPECT_EQ(got, oid) << base_->LastError;
      EXPECT_EQ(scalar("SELECT NOME FROM item WHERE OID = ?", {Variant(oid)}), Variant(c.name));
      continue;
    }
    EXPECT_EQ(got, -1);
    EXPECT_TRUE(base_->LastError.starts_with("-2147217833 - ")) << base_->LastError;
    EXPECT_EQ(count("item", "OID = " + std::to_string(oid)), 0);
  }
  EXPECT_EQ(base_->cadastrar_item(55, "cabe", 100, 200), 200);  // the connection goes on

  // A numbering code that makes DESCRICAO longer than its 100 characters.
  EXPECT_EQ(base_->fObterNovoNumOrd(repeat("C", 150)), -1);
  EXPECT_TRUE(base_->LastError.starts_with("-2147217833 - ")) << base_->LastError;
  EXPECT_EQ(count("chaveunica"), 0);
  EXPECT_EQ(base_->fObterNovoNumOrd(repeat("C", 94)), 1);  // ##...##1: 99 characters

  // Markers stored into a column, in INSERT and UPDATE; a compared one stores nothing.
  auto [number, text] = refusal(*this, "INSERT INTO item (OID, CID, NOME) VALUES (?, ?, ?)",
                                {Variant(300), Variant(100), Variant(repeat("x", 256))});
  EXPECT_EQ(number, -2147217833) << text;
  EXPECT_EQ(count("item", "OID = 300"), 0);
  std::tie(number, text) =
      refusal(*this, "UPDATE item SET NOME = ? WHERE OID = 200", {Variant(repeat("ã", 256))});
  EXPECT_EQ(number, -2147217833) << text;
  EXPECT_EQ(scalar("SELECT NOME FROM item WHERE OID = 200"), Variant("cabe"));
  EXPECT_EQ(refusal(*this, "UPDATE item SET NOME = 'b' WHERE NOME = ?", {Variant(repeat("x", 300))})
                .first,
            0);
}

INSTANTIATE_TEST_SUITE_P(Providers, StoredTexts, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::testing
