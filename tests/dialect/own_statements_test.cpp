// The system's own statements answer as they do on SQL Server, whose order puts NULL first
// ascending and whose collation ignores case (schema/sqlserver.sql requires one), on every
// provider: the menu's order of options, a parameter found by an internal name stored in
// lower case, a numbering series whatever the case its code is given in, a workstation's usage
// session whatever the case of its name.
#include <algorithm>
#include <string>
#include <vector>

#include "core/text.h"
#include "menu/menu_fixture.h"
#include "records/records_fixture.h"

namespace tessela::testing {
namespace {

using MenuOrder = MenuTest;

// The names of `names` in the order the page shows them (each written once).
std::vector<std::string> in_page_order(const std::string& page, std::vector<std::string> names) {
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return page.find(a) < page.find(b);
  });
  return names;
}

TEST_P(MenuOrder, AnOptionWithoutANumberComesFirstOnEveryLevel) {
  add(100, "A", 2, 2, std::nullopt, "a.asp");
  add(101, "B", 2, std::nullopt, std::nullopt, "b.asp");
  add(102, "C", 2, 1, std::nullopt, "c.asp");
  add(110, "C1", 102, 1, std::nullopt, "c1.asp");
  add(111, "C2", 102, std::nullopt, std::nullopt, "c2.asp");
  add(112, "C3", 102, std::nullopt, std::nullopt, "c3.asp");
  menu_->Montar_Menu(2, 2);
  const std::string p = page();
  for (const char* n :
       {"&nbsp; A &nbsp;", "&nbsp; B &nbsp;", "&nbsp; C &nbsp;", "\"C1\"", "\"C2\"", "\"C3\""})
    ASSERT_NE(p.find(n), std::string::npos) << n << " missing from\n" << p;
  EXPECT_EQ(in_page_order(p, {"&nbsp; A &nbsp;", "&nbsp; B &nbsp;", "&nbsp; C &nbsp;"}),
            (std::vector<std::string>{"&nbsp; B &nbsp;", "&nbsp; C &nbsp;", "&nbsp; A &nbsp;"}));
  // Two options without a number keep the order of their ids.
  EXPECT_EQ(in_page_order(p, {"\"C1\"", "\"C2\"", "\"C3\""}),
            (std::vector<std::string>{"\"C2\"", "\"C3\"", "\"C1\""}));
  // The sub-menu's array takes the number of C's place, the first numbered one after B.
  EXPECT_NE(p.find("HM_Array2_2 = ["), std::string::npos) << p;
  EXPECT_EQ(reports(), Labels{});
}

// The new option's id comes from @@IDENTITY: the oid counter advanced on the same connection
// just before must not stand in for it.
TEST_P(MenuOrder, ANewOptionIsPlacedByItsOwnIdentityAfterAnOidAllocation) {
  add(100, "A", 2, 1, std::nullopt, "a.asp");
  add(101, "B", 2, 2, std::nullopt, "b.asp");
  for (const char* name : {"X", "Y"}) {
    auto cmd = make<rs::Command>();
    cmd->ActiveConnection = menu_->oConn->conex;
    cmd->CommandType = rs::adCmdStoredProc;
    cmd->SetCommandText("atualoid");
    cmd->Append(cmd->CreateParameter("novooid", rs::adInteger, rs::adParamOutput));
    cmd->Execute();
    EXPECT_EQ(menu_->Cadastrar_Opcao(name, "x.asp", 2, Variant::null(), 1), "0") << name;
  }
  EXPECT_EQ(level(2), "Y=1 X=2 A=3 B=4");
  EXPECT_EQ(reports(), Labels{});
}

INSTANTIATE_TEST_SUITE_P(Providers, MenuOrder, ::testing::ValuesIn(providers()), provider_name);

using CaseInsensitiveNames = RecordsTest;

TEST_P(CaseInsensitiveNames, AParameterRegisteredInLowerCaseIsFound) {
  for (const std::string name : {"cor_padrao", "posição_inicial"}) {
    SCOPED_TRACE(name);
    const std::int32_t category = base_->cadastrar_categoria(1, name, 7);
    ASSERT_GT(category, 0) << base_->LastError;
    const std::int32_t definition = base_->Gerar_Oid();
    exec("INSERT INTO dadoadicional (OID, RTIPO) VALUES (?, ?)",
         {Variant(definition), Variant(category)});
    exec("INSERT INTO aditivo (OID, RITEM, RDEFINICAO, SVALOR) VALUES (?, 1, ?, 'azul')",
         {Variant(base_->Gerar_Oid()), Variant(definition)});
    // The name is looked up in upper case, as written and in capitals alike.
    EXPECT_EQ(base_->fObterValorParametro(name, 500), "azul");
    EXPECT_EQ(base_->fObterValorParametro(text::upper(name), 500), "azul");
    EXPECT_TRUE(reports().empty()) << base_->LastError;
  }
}

TEST_P(CaseInsensitiveNames, ANumberingCodeInAnotherCaseContinuesTheSeries) {
  for (const std::string code : {"NF", "NFÇ"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(base_->fObterNovoNumOrd(code), 1);
    EXPECT_EQ(base_->fObterNovoNumOrd(code), 2);
    // SQL Server's LIKE and the key on DESCRICAO ignore case: the lower-case code is the same.
    EXPECT_EQ(base_->fObterNovoNumOrd(text::lower(code)), 3) << base_->LastError;
    EXPECT_TRUE(reports().empty()) << base_->LastError;
  }
}

TEST_P(CaseInsensitiveNames, AWorkstationNamedInAnotherCaseJoinsItsUsageSession) {
  const std::int32_t a = base_->Iniciar_Sessao_Uso(5, "Caixa-Sé", 10);
  const std::int32_t b = base_->Iniciar_Sessao_Uso(6, "CAIXA-SÉ", 20);
  ASSERT_GT(a, 7) << base_->LastError;
  ASSERT_GT(b, 7) << base_->LastError;
  auto usage = [&](std::int32_t session) {
    return scalar("SELECT RSESSAODEUSO FROM sessaoaplicativo WHERE OID = ?", {Variant(session)})
        .to_long();
  };
  EXPECT_EQ(usage(b), usage(a));
  EXPECT_EQ(count("sessaodeuso"), 1);
}

INSTANTIATE_TEST_SUITE_P(Providers, CaseInsensitiveNames, ::testing::ValuesIn(providers()),
                         provider_name);

}  // namespace
}  // namespace tessela::testing
