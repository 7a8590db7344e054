// The access checks of an option: permissions of the user, the user's groups and item 1 on
// the option's object list, its domain list, and the parent options.
#include "menu/menu_fixture.h"

namespace tessela::testing {
namespace {

constexpr int kUser = 1000, kGroup = 2000, kOtherGroup = 2001, kEmployee = 4000, kNobody = 4001;
constexpr int kList = 500;
const Variant kYes(std::int16_t{1}), kNo(std::int16_t{0});

class MenuAccess : public MenuTest {
 protected:
  // User 1000 belongs to groups 2000 and 2001; employee item 4000 is tied to the user by a
  // type-1121 communication; item 4001 is tied to nobody (its communication is of another
  // type). Option 300 (list 500) sits under option 310 (no list) under menu 1.
  void SetUp() override {
    MenuTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    exec("insert into usuario (OID, LOGIN) values (1000, 'ana')");
    for (int oid : {kUser, kGroup, kOtherGroup, kEmployee, kNobody})
      exec("insert into item (OID, CID, NOME) values (?, 1, 'x')", {Variant(oid)});
    exec("insert into agrupamento (OID, RPAPEL, RGRUPO, RITEM) values (3000, 1, 2000, 1000)");
    exec("insert into agrupamento (OID, RPAPEL, RGRUPO, RITEM) values (3001, 1, 2001, 1000)");
    exec("insert into comunicacao (OID, RITEM, RTIPO, RENDERECO) values (5000, 4000, 1121, 1000)");
    exec("insert into comunicacao (OID, RITEM, RTIPO, RENDERECO) values (5001, 4001, 1066, 1000)");
    add(310, "Pai", 1, 1);
    add(300, "Opção", 310, 1, kList);
    add(301, "Livre", 310, 2);
  }
  void permit(int subject, int list, std::optional<int> acesso) {
    exec("insert into permissao (RUSUARIO, RESCOPO, ACESSO) values (?, ?, ?)",
         {Variant(subject), Variant(list),
          acesso ? Variant(static_cast<std::int16_t>(*acesso)) : Variant::null()});
  }
};

TEST_P(MenuAccess, PermissionsOfTheUserItsGroupsAndEverybody) {
  struct Permission {
    int subject;
    std::optional<int> acesso;
    int list = kList;
  };
  struct Case {
    const char* what;
    std::vector<Permission> permissions;
    int person;
    Variant answer;
  };
  const Case cases[] = {
      {"no permission row at all", {}, kUser, kYes},
      {"the user's own row comes first", {{kUser, 0}, {kGroup, 1}}, kUser, kNo},
      {"the user's own row allows", {{kUser, 1}, {1, 0}}, kUser, kYes},
      {"a group refuses", {{kOtherGroup, 0}}, kUser, kNo},
      {"a group allows over item 1", {{kGroup, 5}, {1, 0}}, kUser, kYes},
      {"item 1 refuses everybody", {{1, 0}}, kUser, kNo},
      {"a NULL Acesso allows", {{kUser, std::nullopt}, {1, 0}}, kUser, kYes},
      {"a row on another list does not count", {{kUser, 0, 501}, {1, 0, 501}}, kUser, kYes},
      {"an item tied to the user takes the user's rows", {{kUser, 0}}, kEmployee, kNo},
      {"an item tied to the user, allowed", {{1, 1}}, kEmployee, kYes},
      {"an item tied to nobody", {}, kNobody, kNo},
      {"no user at all", {{1, 1}}, 0, kNo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("delete from permissao");
    for (const Permission& p : c.permissions) permit(p.subject, p.list, p.acesso);
    EXPECT_EQ(menu_->AcessoOpcao(c.person, 300), c.answer);
    EXPECT_EQ(menu_->AcessoTotalOpcao(c.person, 300), c.answer);  // no domain, parents free
    EXPECT_EQ(menu_->AcessoOpcao(c.person, 301), kYes);  // no list: nobody is looked up
  }
  EXPECT_EQ(reports(), Labels{});
  EXPECT_EQ(menu_->LastError, "");
}

TEST_P(MenuAccess, AMissingOptionIsAnAnswerNotAnError) {
  EXPECT_EQ(menu_->AcessoOpcao(kUser, 999),
            Variant("Erro na função AcessoOpcao, o Id enviado não tem nenhum registro de opção "
                    "associado."));
  EXPECT_EQ(menu_->AcessoTotalOpcao(kUser, 999),
            Variant("Erro na função AcessoTotalOpcao, o Id enviado não tem nenhum registro de "
                    "opção associado."));
  EXPECT_EQ(reports(), Labels{});
}

TEST_P(MenuAccess, TheTotalCheckFollowsTheParentsUpToSeven) {
  exec("update VX_Menu set rListadeObjetos = 510 where id = 1");
  permit(kUser, 510, 0);
  EXPECT_EQ(menu_->AcessoOpcao(kUser, 300), kYes);
  EXPECT_EQ(menu_->AcessoTotalOpcao(kUser, 300), kNo);  // menu 1 refuses
  // Menu 1's parent is 7: 7 is not looked at, even with a list that refuses.
  exec("update VX_Menu set rListadeObjetos = NULL where id = 1");
  exec("update VX_Menu set rListadeObjetos = 511 where id = 7");
  permit(kUser, 511, 0);
  EXPECT_EQ(menu_->AcessoTotalOpcao(kUser, 300), kYes);
  EXPECT_EQ(menu_->LastSQL, "select rEscopo, rListadeObjetos from VX_Menu where Id = 1");
  EXPECT_EQ(reports(), Labels{});
}

TEST_P(MenuAccess, TheTotalCheckStopsAtTheFirstRefusal) {
  exec("update VX_Menu set rListadeObjetos = 512 where id = 310");
  permit(kUser, 512, 0);
  EXPECT_EQ(menu_->AcessoTotalOpcao(kUser, 300), kNo);
  permit(kUser, kList, 0);
  EXPECT_EQ(menu_->AcessoTotalOpcao(kUser, 300), kNo);
  EXPECT_EQ(menu_->LastSQL, "select rescopo,Acesso from permissao where rusuario=1000 and rescopo=500");
}

TEST_P(MenuAccess, AMissingParentGivesTheMissingOptionText) {
  add(320, "Órfã", 9999, 1);
  EXPECT_EQ(menu_->AcessoTotalOpcao(kUser, 320),
            Variant("Erro na função AcessoTotalOpcao, o Id enviado não tem nenhum registro de "
                    "opção associado."));
  EXPECT_EQ(reports(), Labels{});
}

TEST_P(MenuAccess, ADomainThatRefusesDecidesAlone) {
  exec("insert into listadeobjetos_r (OID, RDOMINIO, NOME) values (500, 600, 'lista')");
  permit(kGroup, 600, 0);
  permit(kUser, kList, 1);
  EXPECT_EQ(menu_->AcessoOpcao(kUser, 300), kYes);
  EXPECT_EQ(menu_->AcessoTotalOpcao(kUser, 300), kNo);
  // The list's own permissions were not queried after the domain refused.
  EXPECT_EQ(menu_->LastSQL.find("rescopo=500"), std::string::npos) << menu_->LastSQL;

  exec("delete from permissao");
  permit(kUser, kList, 0);  // the domain allows: the list decides
  EXPECT_EQ(menu_->AcessoTotalOpcao(kUser, 300), kNo);
  exec("update listadeobjetos_r set RDOMINIO = NULL");  // no domain list: the list alone
  EXPECT_EQ(menu_->AcessoTotalOpcao(kUser, 300), kNo);
  exec("delete from permissao");
  EXPECT_EQ(menu_->AcessoTotalOpcao(kUser, 300), kYes);
  EXPECT_EQ(reports(), Labels{});
}

TEST_P(MenuAccess, FailuresBecomeTheAnswerReportedOnce) {
  exec("drop table permissao");
  Variant r = menu_->AcessoTotalOpcao(kUser, 300);
  EXPECT_EQ(r, Variant("91 - Objeto não definido"));
  // RunSQL reports its own failure; the private check reports under its bare label; the
  // public check passes the text on without a second report.
  EXPECT_EQ(reports(), (Labels{"Tessela.CConn.RunSQL", "AcessoListadeObjetos"}));
  EXPECT_EQ(menu_->AcessoOpcao(kUser, 300), r);
  EXPECT_EQ(reports(), (Labels{"Tessela.CConn.RunSQL", "AcessoListadeObjetos"}));
  EXPECT_EQ(menu_->LastError, "");
}

TEST_P(MenuAccess, TheTotalCheckMeetsACycleOrAChainTooDeep) {
  add(330, "P", 331, 1);
  add(331, "Q", 330, 1);
  EXPECT_EQ(menu_->AcessoTotalOpcao(kUser, 330),
            Variant("1001 - Opção de MENU: 330 repetida no mesmo ramo da árvore (ciclo em rEscopo)!"));
  EXPECT_EQ(reports(), Labels{"Tessela.Menu.AcessoTotalOpcao"});

  for (int i = 0; i < 70; ++i) add(1000 + i, "N", i == 0 ? 1 : 999 + i, 1);
  EXPECT_EQ(menu_->AcessoTotalOpcao(kUser, 1069),
            Variant("1001 - Opção de MENU: 1005 além de 64 níveis da árvore!"));
  EXPECT_EQ(reports(), Labels{"Tessela.Menu.AcessoTotalOpcao"});
  // 1062 up to 1000 and menu 1 are 64 options; menu 1 stops the walk at 7.
  EXPECT_EQ(menu_->AcessoTotalOpcao(kUser, 1062), kYes);
  EXPECT_EQ(menu_->AcessoTotalOpcao(kUser, 1063),
            Variant("1001 - Opção de MENU: 1 além de 64 níveis da árvore!"));
  log_->take();
}

INSTANTIATE_TEST_SUITE_P(Providers, MenuAccess, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::testing
