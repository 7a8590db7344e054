// The script builder's output, as exact text.
#include <cmath>

#include "menu/menu_fixture.h"

namespace tessela::testing {
namespace {

// The header of menu array 2 with every display member at its start value.
const std::string kHeader2 =
    "HM_NovaPagina=\"\";\r\n"
    "HM_Array2 = [\r\n"
    "[0,                          // menu_width\r\n"
    "0, // left_position\r\n"
    "0,                            // top_position\r\n"
    "\"\",                         // font_color\r\n"
    "\"\",                      // mouseover_font_color\r\n"
    "\"\",                      // background_color\r\n"
    "\"\",                       // mouseover_background_color\r\n"
    "\"\",                        // border_color\r\n"
    "\"\",                       // separator_color\r\n"
    "0,                             // top_is_permanent\r\n"
    "0,                             // top_is_horizontal\r\n"
    "0,                             // tree_is_horizontal\r\n"
    "0,                             // position_under\r\n"
    "0,                             // top_more_images_visible\r\n"
    "0,                             // tree_more_images_visible\r\n"
    "\"\",                        // evaluate_upon_tree_show\r\n"
    "\"\",                        // evaluate_upon_tree_hide\r\n"
    ",                              // right_to_left\r\n"
    ",                          // display_on_click\r\n"
    ",                          // top_is_variable_width\r\n"
    ",                              // tree_is_variable_width\r\n"
    "],                         // display_on_click\r\n";

// An entry holds the caption, the link, two constants and a flag that is 1 when the option has
// sub-options: A and C have them, B does not. Captions of the top array are padded and end in a
// bar; those of sub-menus are written bare.
const std::string kEntryA = "[\"&nbsp; A &nbsp;|\",\"a.asp\",1,0,1]";
const std::string kEntryB = "[\"&nbsp; B &nbsp;|\",\"b.asp\",1,0,0]";
const std::string kEntryC = "[\"&nbsp; C &nbsp;|\",\"c.asp\",1,0,1]";
// The part of a sub-menu array after its name line. The name is left out because its number
// depends on which entries before it were written. An empty element stands where the top array has
// its display settings, and A2, stored without a link, gets an empty string.
const std::string kArrayOfA =
    "[],\r\n"
    "[\"A1\",\"a1.asp\",1,0,0],\r\n"
    "[\"A2\",\"\",1,0,0]\r\n"
    "]\r\n\r\n";
const std::string kArrayOfC =
    "[],\r\n"
    "[\"C1\",\"c1.asp\",1,0,0]\r\n"
    "]\r\n\r\n";

// The SQL texts in SetUp and refuse spell this id out as 1000, so a change here has to be made
// there too.
constexpr int kUser = 1000;

// Access is checked only once a test sets OIDFuncionario; until then the rows that refuse writes
// change nothing. Tests that need other trees hang them under other menu ids, so the exact texts
// expected for menu 2 stay valid.
class MenuBuilder : public MenuTest {
 protected:
  // Menu 2: A (sub-options A1, A2 with no link), B (a leaf on list 500), C (sub-option C1 on
  // list 501). The user 1000 has no permission rows yet.
  void SetUp() override {
    MenuTest::SetUp();
    // A fatal assertion in the base SetUp ends only that function, so without this check the
    // inserts below would run on a fixture that is not ready.
    if (HasFatalFailure() || IsSkipped()) return;
    // The arguments are id, caption, parent, order number, object list and link. An option with no
    // list is written without a permission query.
    add(100, "A", 2, 1, std::nullopt, "a.asp");
    add(110, "A1", 100, 1, std::nullopt, "a1.asp");
    add(111, "A2", 100, 2);
    add(101, "B", 2, 2, 500, "b.asp");
    add(102, "C", 2, 3, std::nullopt, "c.asp");
    add(120, "C1", 102, 1, 501, "c1.asp");
    exec("insert into usuario (OID, LOGIN) values (1000, 'ana')");
    exec("insert into item (OID, CID, NOME) values (1000, 1, 'ana')");
  }
  // Acesso 0 on a list hides the options that carry that list, once the user is set.
  void refuse(int list) {
    exec("insert into permissao (RUSUARIO, RESCOPO, ACESSO) values (1000, ?, 0)", {Variant(list)});
  }
};

// Montar_Menu takes the menu's id and the number used in the array names. Sub-menu arrays follow
// the complete top array and are named by the position of their entry: A is first and C third,
// giving 2_1 and 2_3, while the leaf B leaves 2_2 unused.
TEST_P(MenuBuilder, WritesTheMenuAndItsSubMenus) {
  refuse(500);  // not looked at: no user is set
  refuse(501);
  menu_->Montar_Menu(2, 2);
  EXPECT_EQ(page(), kHeader2 + kEntryA + ",\r\n" + kEntryB + ",\r\n" + kEntryC + "\r\n" +
                        "]\r\n\r\n" + "HM_Array2_1 = [\r\n" + kArrayOfA + "HM_Array2_3 = [\r\n" +
                        kArrayOfC);
  EXPECT_EQ(reports(), Labels{});
}

// The menu's queries share one read of the database, which ends with the menu: another
// connection's writes can then be copied back into the SQLite file whole.
TEST_P(MenuBuilder, TheMenusReadEndsWithIt) {
  if (on_postgresql(GetParam())) return;  // no write-ahead log to copy back
  menu_->Montar_Menu(2, 2);
  ASSERT_EQ(reports(), Labels{});
  // The write must come after the menu. Were the menu's read still open, its snapshot would be
  // older than this row, and a passive checkpoint could not copy the newer pages past it.
  exec("insert into usuario (OID, LOGIN) values (1001, 'bia')");
  auto done = db_->conex->open_native("PRAGMA wal_checkpoint(PASSIVE)");
  // Column 0 is the busy flag; 1 and 2 are the two counts, which are equal only when the whole log
  // was copied.
  EXPECT_EQ(done->Value(1), done->Value(2)) << "pages in the log, pages copied back";
}

TEST_P(MenuBuilder, ARefusedEntryLeavesItsSeparatorLineAndTakesNoNumber) {
  menu_->OIDFuncionario = kUser;
  refuse(500);
  menu_->Montar_Menu(2, 2);
  // B's turn leaves a bare line end after A, and the comma is written only when C is accepted. C
  // then counts as the second entry, so its array is 2_2 instead of 2_3.
  EXPECT_EQ(page(), kHeader2 + kEntryA + "\r\n" + ",\r\n" + kEntryC + "\r\n" + "]\r\n\r\n" +
                        "HM_Array2_1 = [\r\n" + kArrayOfA + "HM_Array2_2 = [\r\n" + kArrayOfC);
}

TEST_P(MenuBuilder, AFirstEntryRefusedAndSubOptionsAllRefused) {
  menu_->OIDFuncionario = kUser;
  // A has no list in the fixture, so it needs one of its own to be refused without also hiding B,
  // which is on 500.
  exec("update VX_Menu set rListadeObjetos = 502 where id = 100");
  refuse(502);
  refuse(501);
  menu_->Montar_Menu(2, 2);
  // C keeps flag 1 for its refused sub-option, and its sub-menu writes one line end only.
  EXPECT_EQ(page(),
            "\r\n" + kHeader2 + kEntryB + ",\r\n" + kEntryC + "\r\n" + "]\r\n\r\n" + "\r\n");
}

TEST_P(MenuBuilder, AMenuOfRefusedOrNoOptionsWritesOnlyLineEnds) {
  menu_->OIDFuncionario = kUser;
  add(300, "P", 3, 1, 500);
  add(301, "Q", 3, 2, 500);
  refuse(500);
  menu_->Montar_Menu(3, 1);
  // One line end for each refused option; with no entry accepted, neither the header nor the
  // closing bracket appears.
  EXPECT_EQ(page(), "\r\n\r\n");
  menu_->Montar_Menu(5, 1);  // no option at all: not even the target line
  // The page text accumulates, so the same value again shows that the second call added nothing.
  EXPECT_EQ(page(), "\r\n\r\n");
  EXPECT_EQ(reports(), Labels{});
}

// An option without a number sorts below every number, as SQL Server orders NULL; several
// such options follow their ids.
TEST_P(MenuBuilder, OptionsWithoutANumberComeFirst) {
  // Z goes in before N although its id is higher, so insertion order cannot pass for id order. The
  // two push A to position 3 and C to 5, which renames their arrays.
  add(104, "Z", 2, std::nullopt, std::nullopt, "z.asp");
  add(103, "N", 2, std::nullopt, std::nullopt, "n.asp");
  menu_->Montar_Menu(2, 2);
  EXPECT_EQ(page(), kHeader2 + "[\"&nbsp; N &nbsp;|\",\"n.asp\",1,0,0],\r\n" +
                        "[\"&nbsp; Z &nbsp;|\",\"z.asp\",1,0,0],\r\n" + kEntryA + ",\r\n" +
                        kEntryB + ",\r\n" + kEntryC + "\r\n" + "]\r\n\r\n" + "HM_Array2_3 = [\r\n" +
                        kArrayOfA + "HM_Array2_5 = [\r\n" + kArrayOfC);
  EXPECT_EQ(reports(), Labels{});
}

TEST_P(MenuBuilder, DisplayMembersAreWrittenInTheirTextForms) {
  menu_->MENU_TARGET = "principal";
  menu_->MENU_width = -150;
  menu_->MENU_left_position = 10;
  menu_->MENU_font_color = "#ffffff";
  menu_->MENU_top_is_horizontal = 1;
  // These two members are quoted whatever they hold, so the number 3 becomes a string; the members
  // from right_to_left on are written bare, even when set from a string.
  menu_->MENU_evaluate_upon_tree_show = Variant("mostra()");
  menu_->MENU_evaluate_upon_tree_hide = Variant(3);
  menu_->MENU_right_to_left = Variant(true);
  menu_->MENU_display_on_click = Variant(std::int16_t{1});
  menu_->MENU_top_is_variable_width = "true";
  menu_->Montar_Menu(2, -1);
  const std::string out = page();
  for (const char* line : {
           "HM_NovaPagina=\"principal\";\r\nHM_Array-1 = [\r\n",
           "\r\n[-150,                          // menu_width\r\n10, // left_position\r\n",
           "\r\n\"#ffffff\",                         // font_color\r\n",
           "\r\n1,                             // top_is_horizontal\r\n",
           "\r\n\"mostra()\",                        // evaluate_upon_tree_show\r\n",
           "\r\n\"3\",                        // evaluate_upon_tree_hide\r\n",
           "\r\ntrue,                              // right_to_left\r\n",
           "\r\n1,                          // display_on_click\r\n",
           "\r\ntrue,                          // top_is_variable_width\r\n",
           "]\r\n\r\nHM_Array-1_1 = [\r\n",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
}

// The regional comma of a fraction would split one array element into two.
TEST_P(MenuBuilder, FractionsAreWrittenWithAPoint) {
  menu_->MENU_evaluate_upon_tree_show = Variant(2.5);
  menu_->MENU_evaluate_upon_tree_hide = Variant(-0.125);
  menu_->MENU_right_to_left = Variant(1.5);
  // Negative infinity has to come out as the script's own literal.
  menu_->MENU_display_on_click = Variant(-HUGE_VAL);
  menu_->Montar_Menu(2, 2);
  const std::string out = page();
  for (const char* line : {
           "\r\n\"2.5\",                        // evaluate_upon_tree_show\r\n",
           "\r\n\"-0.125\",                        // evaluate_upon_tree_hide\r\n",
           "\r\n1.5,                              // right_to_left\r\n",
           "\r\n-Infinity,                          // display_on_click\r\n",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// Quotes and backslashes are escaped, line ends become escape sequences, and the slash after a
// less-than sign gets a backslash, since a closing script tag would end the script even inside a
// string. Other markup, such as the bold tag and the nbsp entity, passes unchanged.
TEST_P(MenuBuilder, CaptionsAndLinksCannotBreakTheScript) {
  add(300, "Diga \"oi\"</script><b>&nbsp;já", 4, 1, std::nullopt, "c:\\x\\\"a\".asp");
  add(301, "linha\r\ndois", 300, 1);
  menu_->MENU_TARGET = "_top\"";
  menu_->MENU_border_color = "</";
  menu_->Montar_Menu(4, 1);
  const std::string out = page();
  // Searching backwards from position 0 can match only at the start, so this tests that the page
  // begins with the target line.
  EXPECT_EQ(out.rfind("HM_NovaPagina=\"_top\\\"\";\r\n", 0), 0u);
  EXPECT_NE(out.find("\r\n\"<\\/\",                        // border_color\r\n"),
            std::string::npos);
  EXPECT_NE(out.find("\r\n[\"&nbsp; Diga \\\"oi\\\"<\\/script><b>&nbsp;já &nbsp;|\","
                     "\"c:\\\\x\\\\\\\"a\\\".asp\",1,0,1]\r\n]\r\n\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("HM_Array1_1 = [\r\n[],\r\n[\"linha\\r\\ndois\",\"\",1,0,0]\r\n]\r\n\r\n"),
            std::string::npos);
}

TEST_P(MenuBuilder, ACycleEndsOnlyTheSubMenuThatMeetsIt) {
  // Menu 300 and option 301 are each other's parent; 302 is a sound sibling with an option.
  add(300, "M", 301, 1);
  add(301, "X", 300, 1);
  add(302, "Y", 300, 2);
  add(303, "Y1", 302, 1);
  menu_->Montar_Menu(300, 1);
  const std::string out = page();
  // M is written with flag 1 because 300 does have options. Going down into it meets 300 again on
  // the same branch, so no 1_1_1 array follows, yet the walk goes on to Y.
  EXPECT_NE(out.find("HM_Array1_1 = [\r\n[],\r\n[\"M\",\"\",1,0,1]\r\n]\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(out.find("HM_Array1_1_1"), std::string::npos);
  EXPECT_NE(out.find("HM_Array1_2 = [\r\n[],\r\n[\"Y1\",\"\",1,0,0]\r\n]\r\n\r\n"),
            std::string::npos);
  auto events = log_->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].text.find("Rotina: Tessela.Menu.Montar_Menu_Opcao\r\n"), std::string::npos);
  EXPECT_NE(events[0].text.find("Opção de MENU: 300 repetida"), std::string::npos);
}

TEST_P(MenuBuilder, AFailedAccessCheckEndsTheBuilderWithWhatWasWritten) {
  menu_->OIDFuncionario = kUser;
  exec("drop table permissao");
  menu_->Montar_Menu(2, 2);
  // A has no list and is written unchecked; B is the first to query the dropped table. The output
  // stops right after A, with no line end or closing bracket.
  EXPECT_EQ(page(), kHeader2 + kEntryA);
  EXPECT_EQ(reports(),
            (Labels{"Tessela.CConn.RunSQL", "AcessoListadeObjetos", "Tessela.Menu.Montar_Menu"}));
  EXPECT_EQ(menu_->LastError, "");
}

TEST_P(MenuBuilder, OutsideAPageNothingIsWrittenAndTheFailureIsReported) {
  page_.reset();
  menu_->Montar_Menu(2, 2);
  EXPECT_EQ(reports(), Labels{"Tessela.Menu.Montar_Menu"});
  // No query was recorded, so the failure comes before the menu is read.
  EXPECT_EQ(menu_->LastSQL, "");
}

// Every test above runs once for each provider, so the expected texts must hold for all of them.
INSTANTIATE_TEST_SUITE_P(Providers, MenuBuilder, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::testing
