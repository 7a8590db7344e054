// The option store: the ordering of a level, inserting, changing and deleting options.
#include <algorithm>

#include "menu/menu_fixture.h"

namespace tessela::testing {
namespace {

// Fixed ids let the tests write them straight into SQL and expected messages, such as 101 for B.
// They lie well above the rows made by the schema.
constexpr int kA = 100, kB = 101, kC = 102, kD = 103;
// A refused place comes back as this bare text, without the "number - " prefix that reported
// failures carry.
const char kPlaceRefused[] = "O número de ordem não pode ser menor ou igual a 0!";
const Variant kOk(std::int16_t{1});

class MenuOptions : public MenuTest {
 protected:
  // A=1, B=2, C=3, D=4 under menu 1; menu 2 holds X=1, Y=2.
  void SetUp() override {
    // The base SetUp returns early when the provider is not ready, leaving db_ unset. Without the
    // check below, reset_abcd would run its SQL through a null connection.
    MenuTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    reset_abcd();
    add(200, "X", 2, 1);
    add(201, "Y", 2, 2);
  }
  // Clears menu 1 alone: an option that a test has moved to another level keeps its id, and adding
  // it again here would collide with that row.
  void reset_abcd() {
    exec("delete from VX_Menu where rEscopo = 1");
    add(kA, "A", 1, 1);
    add(kB, "B", 1, 2);
    add(kC, "C", 1, 3);
    add(kD, "D", 1, 4);
  }
  // The name must already be stored, because the first row is read without a check.
  int id_of(const std::string& nome) {
    return rows("select id from VX_Menu where Nome = '" + nome + "'")[0][0].to_long();
  }
};

// The place is passed by reference: the caller gets back the place really given, while the return
// value tells success from refusal.
TEST_P(MenuOptions, OrderingMovesWithinALevel) {
  struct Case {
    const char* what;
    int id;
    std::int16_t place;
    bool excluir;
    Variant result;
    std::int16_t place_out;
    const char* level;
  };
  const std::string unchanged = "A=1 B=2 C=3 D=4";
  // In "B to 4", B leaves 2, C and D move down to 2 and 3, and B takes 4. Place 9 ends the same
  // way, as a level of four has no place beyond 4. With excluir set the place passed in is
  // ignored: B asks for 2, where it already is, and still goes to the end.
  const Case cases[] = {
      {"B to 4", kB, 4, false, kOk, 4, "A=1 C=2 D=3 B=4"},
      {"D to 1", kD, 1, false, kOk, 1, "D=1 A=2 B=3 C=4"},
      {"B to 9 is cut to one past the last", kB, 9, false, kOk, 4, "A=1 C=2 D=3 B=4"},
      {"B to the end for deletion", kB, 2, true, kOk, 4, "A=1 C=2 D=3 B=4"},
      {"C to 2", kC, 2, false, kOk, 2, "A=1 C=2 B=3 D=4"},
      {"B stays at 2", kB, 2, false, kOk, 2, "A=1 B=2 C=3 D=4"},
      {"place 0", kB, 0, false, Variant(kPlaceRefused), 0, unchanged.c_str()},
      {"place -5", kB, -5, false, Variant(kPlaceRefused), -5, unchanged.c_str()},
      {"a missing id", 999, 2, false, Variant("Opção de MENU: 999 inválida!"), 2,
       unchanged.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_abcd();
    menu_->LastSQL.clear();
    std::int16_t place = c.place;
    EXPECT_EQ(menu_->Ordena_Opcoes(c.id, place, c.excluir), c.result);
    EXPECT_EQ(place, c.place_out);
    EXPECT_EQ(level(1), c.level);
    // The place is checked before the option is looked up, so a refusal leaves LastSQL as cleared
    // above.
    if (c.place <= 0) {
      EXPECT_EQ(menu_->LastSQL, "");  // nothing read
    }
  }
  // Refusals and the missing id are answers to the caller: they write no event and leave LastError
  // alone.
  EXPECT_EQ(reports(), Labels{});
  EXPECT_EQ(menu_->LastError, "");
}

TEST_P(MenuOptions, TheOnlyOptionOfItsLevelTakesPlaceOne) {
  add(300, "Só", 3, std::nullopt);
  // The first round starts from a NULL number, the later ones from 1. 32767 is the largest
  // std::int16_t, so one more added in 16 bits would overflow.
  for (std::int16_t wanted : {1, 5, 32767}) {
    std::int16_t place = wanted;
    EXPECT_EQ(menu_->Ordena_Opcoes(300, place), kOk);
    EXPECT_EQ(place, 1);
    EXPECT_EQ(level(3), "Só=1");
  }
}

TEST_P(MenuOptions, LateBoundOrderingWritesThePlaceBack) {
  // The place is given as text, and the argument list receives the converted and corrected number:
  // 9 comes back as 4.
  CallArgs args{Variant(kB), Variant("9")};
  EXPECT_EQ(invoke(*menu_, "ordena_opcoes", MemberKind::Method, args), kOk);
  EXPECT_EQ(args[1], Variant(std::int16_t{4}));
  CallArgs store{Variant("E"), Variant("e.asp"), Variant(1), Variant::null(), Variant(1)};
  EXPECT_EQ(invoke(*menu_, "Cadastrar_Opcao", MemberKind::Method, store), Variant("0"));
  // The level was A=1 C=2 D=3 B=4 after the first call, so E at place 1 moves each of them up by
  // one.
  EXPECT_EQ(level(1), "E=1 A=2 C=3 D=4 B=5");
}

// LastSQL keeps the latest statement only. A successful move ends with the update of the moved
// option itself; for a missing id the lookup is the sole statement run.
TEST_P(MenuOptions, OrderingRunsTheStatementsAsWritten) {
  std::int16_t place = 3;
  menu_->Ordena_Opcoes(kA, place);
  EXPECT_EQ(menu_->LastSQL, "update vx_menu set ORDEM = 3 where id = 100");
  place = 1;
  menu_->Ordena_Opcoes(999, place);
  EXPECT_EQ(menu_->LastSQL, "select rEscopo,ORDEM from vx_menu where id = 999");
}

// Option 7 is the root above the schema's own menus and has no parent, hence no level to order.
// Unlike a missing id, this is a numbered failure and is reported.
TEST_P(MenuOptions, OrderingAnOptionWithoutParentFailsBeforeWriting) {
  std::int16_t place = 2;
  Variant r = menu_->Ordena_Opcoes(7, place);
  EXPECT_EQ(r, Variant("1001 - Opção de MENU: 7 sem opção superior (rEscopo nulo)!"));
  EXPECT_EQ(reports(), Labels{"Tessela.Menu.Ordena_Opcoes"});
  EXPECT_EQ(level(7), "Menu principal=1 Menu 2=2 Menu 3=3 Menu 4=4 Menu 5=5 Menu 6=6");
  EXPECT_EQ(menu_->LastError, "");
}

TEST_P(MenuOptions, OrderingOfALevelWithoutNumbersCannotFindTheEnd) {
  add(300, "P", 3, std::nullopt);
  std::int16_t place = 1;
  // With excluir the end comes from the level's highest number, and P, alone in its level, has
  // none. The same NULL start works when a place is given, as the test of the only option shows.
  Variant r = menu_->Ordena_Opcoes(300, place, true);  // the maximum is NULL
  EXPECT_EQ(r.to_string().rfind("13 - ", 0), 0u) << r.to_string();
  EXPECT_EQ(reports(), Labels{"Tessela.Menu.Ordena_Opcoes"});
}

TEST_P(MenuOptions, OptionsWithoutAPlaceDoNotShiftTheirLevel) {
  // Refused inserts leave 0 and -3 in the level; neither is a place to leave or to follow.
  add(104, "Z", 1, 0);
  add(105, "N", 1, -3);
  std::int16_t place = 2;
  EXPECT_EQ(menu_->Ordena_Opcoes(105, place), kOk);
  // N leaves -3 without closing a gap, and its arrival at 2 moves B, C and D up by one. Z stays at
  // 0.
  EXPECT_EQ(level(1), "Z=0 A=1 N=2 B=3 C=4 D=5");
  exec("delete from VX_Menu where rEscopo = 3");
  add(300, "M", 3, -4);
  add(301, "P", 3, -2);
  place = 7;
  // P at -2 does not count as a last place, so the level is treated as empty and 7 is cut to 1.
  EXPECT_EQ(menu_->Ordena_Opcoes(300, place), kOk);
  EXPECT_EQ(place, 1);
  EXPECT_EQ(level(3), "P=-2 M=1");
}

TEST_P(MenuOptions, CadastrarPlacesTheNewOptionWithoutARepeat) {
  EXPECT_EQ(menu_->Cadastrar_Opcao("E", "e.asp", 1, Variant(55), 2), "0");
  EXPECT_EQ(level(1), "A=1 E=2 B=3 C=4 D=5");
  auto row =
      rows("select Nome, Link, rEscopo, rListadeObjetos, Ordem from VX_Menu where Nome = 'E'");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][1].text(), "e.asp");
  EXPECT_EQ(row[0][2].to_long(), 1);
  EXPECT_EQ(row[0][3].to_long(), 55);

  EXPECT_EQ(menu_->Cadastrar_Opcao("F", "", 1, Variant::null(), 40), "0");
  // Five options are placed, so 40 is cut to 6, one past the last.
  EXPECT_EQ(level(1), "A=1 E=2 B=3 C=4 D=5 F=6");
  EXPECT_TRUE(rows("select rListadeObjetos from VX_Menu where Nome = 'F'")[0][0].is_null());
  EXPECT_EQ(menu_->Cadastrar_Opcao("G", "", 1, Variant::null(), 1), "0");
  EXPECT_EQ(level(1), "G=1 A=2 E=3 B=4 C=5 D=6 F=7");
  EXPECT_EQ(menu_->Cadastrar_Opcao("H", "", 4, Variant::null(), 3), "0");  // an empty level
  EXPECT_EQ(level(4), "H=1");
  // The id came from the insert: the ordering ran on the new row.
  EXPECT_EQ(menu_->LastSQL,
            "update vx_menu set ORDEM = 1 where id = " + std::to_string(id_of("H")));
  EXPECT_EQ(reports(), Labels{});
}

TEST_P(MenuOptions, CadastrarOnOracleReadsTheIdFromTheMenuSequence) {
  // The value 2 makes Cadastrar_Opcao ask the sequence for the new id instead of taking it from
  // the insert. The query fails and is reported by the connection first; the missing result then
  // fails in Cadastrar_Opcao, which adds its own report.
  menu_->oConn->Database = 2;  // the statement is meant for Oracle: SQLite has no such table
  std::string r = menu_->Cadastrar_Opcao("E", "e.asp", 1, Variant::null(), 2);
  EXPECT_EQ(menu_->LastSQL, "select VX_MENU_SEQ.CURRVAL ID_OP from dual");
  EXPECT_EQ(r, "91 - Objeto não definido");
  EXPECT_EQ(reports(), (Labels{"Tessela.CConn.RunSQL", "Tessela.Menu.Cadastrar_Opcao"}));
}

TEST_P(MenuOptions, CadastrarWithPlaceZeroKeepsTheRowAndReturnsTheRefusal) {
  EXPECT_EQ(menu_->Cadastrar_Opcao("E", "e.asp", 1, Variant::null(), 0), kPlaceRefused);
  // The row is inserted with the number as given and ordered afterwards. The refusal stops the
  // second step only, so E keeps 0 and its siblings do not move.
  EXPECT_EQ(level(1), "E=0 A=1 B=2 C=3 D=4");
  EXPECT_EQ(reports(), Labels{});
}

TEST_P(MenuOptions, CadastrarAboveTheSixteenBitRangeFailsAndIsReported) {
  long before = count();
  std::string r = menu_->Cadastrar_Opcao("E", "e.asp", 1, Variant::null(), 40000);
  EXPECT_EQ(r, "6 - Estouro");
  EXPECT_EQ(reports(), Labels{"Tessela.Menu.Cadastrar_Opcao"});
  // The 16-bit column refuses the number before the row is written: no half-made option.
  EXPECT_EQ(count(), before);
  EXPECT_EQ(level(1), "A=1 B=2 C=3 D=4");
  EXPECT_EQ(menu_->LastError, "");
}

TEST_P(MenuOptions, AlterarWithinTheLevelMovesAsTheOrderingSays) {
  EXPECT_EQ(menu_->Alterar_Opcao(kB, "B2", "b.asp", 1, Variant(9), 4), "0");
  // The new name and the new place arrive together: C and D close the gap at 2 and B2 goes last.
  EXPECT_EQ(level(1), "A=1 C=2 D=3 B2=4");
  auto row = rows("select Link, rListadeObjetos from VX_Menu where id = 101");
  EXPECT_EQ(row[0][0].text(), "b.asp");
  EXPECT_EQ(row[0][1].to_long(), 9);
  EXPECT_EQ(menu_->Alterar_Opcao(kB, "B3", "", 1, Variant::null(), 0), kPlaceRefused);
  EXPECT_EQ(level(1), "A=1 C=2 D=3 B3=4");  // the fields are written, the place kept
  EXPECT_EQ(reports(), Labels{});
}

TEST_P(MenuOptions, AlterarToAnotherParentClosesTheOldGapAndOpensANewPlace) {
  EXPECT_EQ(menu_->Alterar_Opcao(kB, "B", "", 2, Variant::null(), 1), "0");
  // Leaving place 2 takes C from 3 to 2 and D from 4 to 3, while arriving at 1 in the other level
  // pushes X and Y up.
  EXPECT_EQ(level(1), "A=1 C=2 D=3");
  EXPECT_EQ(level(2), "B=1 X=2 Y=3");
  EXPECT_EQ(menu_->Alterar_Opcao(kA, "A", "", 2, Variant::null(), 9), "0");
  EXPECT_EQ(level(1), "C=1 D=2");
  // Three options were already there, so 9 is cut to 4.
  EXPECT_EQ(level(2), "B=1 X=2 Y=3 A=4");
}

// A refused or failing ordering keeps the new fields. An option that changed parent has left
// its old level all the same (the gap closed) and holds no place (0) in the new one.
TEST_P(MenuOptions, AlterarWhoseOrderingRefusesOrFailsLeavesBothLevelsNumbered) {
  const std::string no_page = "91 - Nenhuma requisição de página em andamento";
  struct Case {
    const char* what;
    // Wider than the ordering's 16-bit place, so that 40000 can reach Alterar_Opcao and fail
    // inside it.
    std::int32_t place;
    bool page;
    std::string result;
  };
  // The answers differ by where the call stops. The overflow is met by Alterar_Opcao itself, which
  // puts its own words before the description and reports nothing; without a page the ordering
  // fails, reports it, and its numbered text is passed on.
  const Case cases[] = {
      {"place 0", 0, true, kPlaceRefused},
      {"place -1", -1, true, kPlaceRefused},
      {"place past 16 bits", 40000, true, "Um erro ocorreu : Estouro"},
      {"no page", 2, false, no_page},
  };
  for (const Case& c : cases) {
    for (int parent : {1, 2}) {
      SCOPED_TRACE(std::string(c.what) + ", parent " + std::to_string(parent));
      // Both levels are cleared because the previous round may have left B under menu 2, where
      // reset_abcd would not find it and id 101 would be inserted twice.
      exec("delete from VX_Menu where rEscopo in (1, 2)");
      reset_abcd();
      add(200, "X", 2, 1);
      add(201, "Y", 2, 2);
      // The page has to end before the menu is made, since a menu takes its Response when it is
      // created.
      if (!c.page) page_.reset();
      auto m = make<Menu>();  // binds the Response of the page being served, if any
      m->IsWeb = false;
      m->oConn = menu_->oConn;
      EXPECT_EQ(m->Alterar_Opcao(kB, "B2", "b.asp", parent, Variant::null(), c.place), c.result);
      // Assigning make_unique directly would build the new request while the old one is still
      // alive.
      page_.reset();  // one request at a time
      page_ = std::make_unique<host::PageRequest>(nullptr, nullptr, host::ValueList{});
      if (parent == 1) {
        // With the same parent no gap is closed, so B2 keeps place 2 although its other fields
        // have changed.
        EXPECT_EQ(level(1), "A=1 B2=2 C=3 D=4");
        EXPECT_EQ(level(2), "X=1 Y=2");
      } else {
        EXPECT_EQ(level(1), "A=1 C=2 D=3");
        EXPECT_EQ(level(2), "B2=0 X=1 Y=2");
      }
      EXPECT_EQ(rows("select Link from VX_Menu where id = 101")[0][0].text(), "b.asp");
      EXPECT_EQ(reports(), c.page ? Labels{} : Labels{"Tessela.Menu.Ordena_Opcoes"});
    }
  }
  // The option without a place is given one by the next ordering of its new level.
  EXPECT_EQ(menu_->Alterar_Opcao(kB, "B2", "", 2, Variant::null(), 2), "0");
  // B2 goes from 0 to 2 and pushes Y to 3. X stays at 1 because leaving 0 closes no gap.
  EXPECT_EQ(level(2), "X=1 B2=2 Y=3");
}

TEST_P(MenuOptions, AlterarRefusesAParentOnTheOptionsOwnBranch) {
  add(110, "B1", kB, 1);
  add(112, "B11", 110, 1);
  const std::string cycle =
      "Um erro ocorreu : Opção de MENU: 101 repetida no mesmo ramo da árvore (ciclo em rEscopo)!";
  // The three parents are B itself, its child and its grandchild. The check climbs from the new
  // parent, so 112 leads through 110 back to 101. It runs before any write, which is why the row
  // read below still has its old name, link, parent and list.
  for (int parent : {kB, 110, 112}) {
    SCOPED_TRACE(parent);
    EXPECT_EQ(menu_->Alterar_Opcao(kB, "B2", "b.asp", parent, Variant(9), 1), cycle);
    auto row =
        rows("select Nome, Link, rEscopo, rListadeObjetos, Ordem from VX_Menu where id = 101");
    EXPECT_EQ(row[0][0].text(), "B");
    EXPECT_TRUE(row[0][1].is_null());
    EXPECT_EQ(row[0][2].to_long(), 1);
    EXPECT_TRUE(row[0][3].is_null());
    EXPECT_EQ(level(1), "A=1 B=2 C=3 D=4");
    EXPECT_EQ(level(kB), "B1=1");
    EXPECT_EQ(level(110), "B11=1");
  }
  // Below a sibling's branch is no cycle; an option moved up out of its own branch neither.
  EXPECT_EQ(menu_->Alterar_Opcao(110, "B1", "", kC, Variant::null(), 1), "0");
  EXPECT_EQ(menu_->Alterar_Opcao(112, "B11", "", 1, Variant::null(), 1), "0");
  EXPECT_EQ(level(1), "B11=1 A=2 B=3 C=4 D=5");
  EXPECT_EQ(level(kC), "B1=1");
  EXPECT_EQ(reports(), Labels{});
}

TEST_P(MenuOptions, AlterarOfAMissingIdWritesNothingAndReportsNothing) {
  std::string r = menu_->Alterar_Opcao(999, "Z", "z.asp", 1, Variant::null(), 1);
  // The failure comes from having no row to change, and it is returned without an event or a
  // LastError.
  EXPECT_EQ(r, "Um erro ocorreu : Não há registro atual");
  EXPECT_EQ(count("Nome = 'Z'"), 0);
  EXPECT_EQ(level(1), "A=1 B=2 C=3 D=4");
  EXPECT_EQ(reports(), Labels{});
  EXPECT_EQ(menu_->LastError, "");
}

TEST_P(MenuOptions, OutsideAPageTheOrderingFailsBeforeReadingAnything) {
  page_.reset();
  auto m = make<Menu>();
  m->IsWeb = false;
  m->oConn = menu_->oConn;
  const std::string no_page = "91 - Nenhuma requisição de página em andamento";

  std::int16_t place = 3;
  EXPECT_EQ(m->Ordena_Opcoes(kB, place), Variant(no_page));
  EXPECT_EQ(m->LastSQL, "");
  EXPECT_EQ(reports(), Labels{"Tessela.Menu.Ordena_Opcoes"});

  // The store's own writes stay; the ordering's failure is the answer.
  EXPECT_EQ(m->Cadastrar_Opcao("E", "", 1, Variant::null(), 2), no_page);
  // E was inserted with the 2 it asked for, but nothing moved B away, so the number appears twice;
  // level() then sorts the two by id.
  EXPECT_EQ(level(1), "A=1 B=2 E=2 C=3 D=4");
  EXPECT_EQ(m->Alterar_Opcao(kC, "C2", "", 1, Variant::null(), 1), no_page);
  EXPECT_EQ(level(1), "A=1 B=2 E=2 C2=3 D=4");
  EXPECT_EQ(reports(), (Labels{"Tessela.Menu.Ordena_Opcoes", "Tessela.Menu.Ordena_Opcoes"}));

  // Excluir_Opcao puts its own number before the ordering's text, which already begins with 91,
  // and keeps that text in LastError. Since the ordering failed, D is not deleted.
  EXPECT_EQ(m->Excluir_Opcao(kD), "1001 - " + no_page);
  EXPECT_EQ(m->LastError, no_page);
  EXPECT_EQ(count("id = 103"), 1);
  EXPECT_EQ(reports(), Labels{"Tessela.Menu.Ordena_Opcoes"});
}

TEST_P(MenuOptions, ExcluirRefusesTheReservedOptions) {
  const std::string refusal = "Você não selecionou uma opção do menu válida para exclusão.";
  long before = count();
  for (int id : {7, 1, 0, -3}) {
    // Cleared in each round so that the text checked below comes from this call and not from the
    // one before. LastError holds the refusal without its number.
    menu_->LastError.clear();
    EXPECT_EQ(menu_->Excluir_Opcao(id), "1001 - " + refusal);
    EXPECT_EQ(menu_->LastError, refusal);
  }
  EXPECT_EQ(count(), before);
  EXPECT_EQ(reports(), Labels{});
}

TEST_P(MenuOptions, ExcluirDeletesASubtreeDepthFirstAndRenumbersTheSiblings) {
  // The branch is B > B1 > B11 and B > B2. A trigger logs each deleted row, because the final
  // table alone could not show the order.
  add(110, "B1", kB, 1);
  add(111, "B2", kB, 2);
  add(112, "B11", 110, 1);
  if (db_->conex->provider().engine() == "postgresql") {
    db_->conex->execute_native(
        "create table deleted_log (seq integer generated always as identity primary key, id "
        "integer)");
    db_->conex->execute_native(
        "create function log_delete() returns trigger language plpgsql as $$ begin "
        "insert into deleted_log (id) values (old.id); return old; end $$");
    db_->conex->execute_native(
        "create trigger log_delete after delete on VX_Menu for each row "
        "execute function log_delete()");
  } else {
    db_->conex->execute_native(
        "create table deleted_log (seq integer primary key autoincrement, id integer)");
    db_->conex->execute_native(
        "create trigger log_delete after delete on VX_Menu begin "
        "insert into deleted_log (id) values (old.id); end");
  }

  EXPECT_EQ(menu_->Excluir_Opcao(kB), "0");
  std::vector<int> order;
  for (const auto& r : rows("select id from deleted_log order by seq"))
    order.push_back(r[0].to_long());
  ASSERT_EQ(order.size(), 4u);
  // An id missing from the log gives 4, the length of the list, so it cannot pass for the last
  // deletion at 3.
  auto at = [&](int id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_LT(at(112), at(110));
  EXPECT_EQ(at(kB), 3);
  // The siblings close up through the ordering, which runs before the sub-options are read;
  // otherwise LastSQL would end with an update.
  EXPECT_EQ(level(1), "A=1 C=2 D=3");
  EXPECT_EQ(count("id in (101, 110, 111, 112)"), 0);
  EXPECT_EQ(reports(), Labels{});
  // The deletions are not left in LastSQL: the last query is (that of the last sub-option).
  EXPECT_EQ(menu_->LastSQL, "select id from VX_Menu where rEscopo = 111");
}

TEST_P(MenuOptions, ExcluirMeetingACycleFailsWithoutDeleting) {
  // P and Q are each other's parent, so the walk from 300 reaches 301 and then 300 again. It must
  // stop there, or it would go round without end.
  add(300, "P", 301, 1);
  add(301, "Q", 300, 1);
  long before = count();
  EXPECT_EQ(menu_->Excluir_Opcao(300),
            "1001 - Opção de MENU: 300 repetida no mesmo ramo da árvore (ciclo em rEscopo)!");
  EXPECT_EQ(count(), before);
  EXPECT_EQ(menu_->LastError, "");
}

TEST_P(MenuOptions, ExcluirStopsPastSixtyFourLevels) {
  // Builds one chain: N0 (1000) lies under menu 3, and every later option under the one before it.
  // Ids 1000 to 1063 fill 64 levels, so 1064 is the first one too deep. Nothing is deleted, even
  // on the levels within the limit.
  for (int i = 0; i < 70; ++i) add(1000 + i, "N" + std::to_string(i), i == 0 ? 3 : 999 + i, 1);
  long before = count();
  EXPECT_EQ(menu_->Excluir_Opcao(1000), "1001 - Opção de MENU: 1064 além de 64 níveis da árvore!");
  EXPECT_EQ(count(), before);
  EXPECT_EQ(reports(), Labels{});
}

// The tests above run once for each entry of providers(), so the numbers and messages they expect
// must hold on every engine listed there.
INSTANTIATE_TEST_SUITE_P(Providers, MenuOptions, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::testing
