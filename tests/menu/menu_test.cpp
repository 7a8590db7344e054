// The Menu object: its start values, its published interface and its object members.
#include "menu/menu.h"

#include <gtest/gtest.h>

#include "component/registry.h"
#include "core/text.h"
#include "host/intrinsics.h"

namespace tessela {
namespace {

// The three lists group members by the start value they share: 16-bit zero, empty text or an empty
// Variant. A new member has to be added to one of them for its start value to be checked here.
const char* const kIntegers[] = {
    "MENU_width", "MENU_left_position", "MENU_top_position", "MENU_top_is_permanent",
    "MENU_top_is_horizontal", "MENU_tree_is_horizontal", "MENU_position_under",
    "MENU_top_more_images_visible", "MENU_tree_more_images_visible"};
const char* const kTexts[] = {
    "LastError", "LastSQL", "MENU_TARGET", "MENU_font_color", "MENU_mouseover_font_color",
    "MENU_background_color", "MENU_mouseover_background_color", "MENU_border_color",
    "MENU_separator_color", "MENU_top_is_variable_width", "MENU_tree_is_variable_width"};
const char* const kVariants[] = {"MENU_evaluate_upon_tree_show", "MENU_evaluate_upon_tree_hide",
                                 "MENU_right_to_left", "MENU_display_on_click"};

// Response holds no object because no page is being served when the menu is created. oConn exists
// from the start, but with no conex and an empty connection string until it is configured and
// opened.
TEST(MenuObject, StartsWithItsOwnUnopenedConnectionAndEmptyMembers) {
  Ref<Object> o = CreateObject("tessela.menu");
  for (const char* name : kIntegers) EXPECT_EQ(get(*o, name), Variant(std::int16_t{0})) << name;
  for (const char* name : kTexts) EXPECT_EQ(get(*o, name), Variant("")) << name;
  for (const char* name : kVariants) EXPECT_TRUE(get(*o, name).is_empty()) << name;
  EXPECT_EQ(get(*o, "OIDFuncionario"), Variant(0));
  EXPECT_EQ(get(*o, "IsWeb"), Variant(true));
  EXPECT_FALSE(get(*o, "Response").to_object());
  Ref<CConn> conn = conn_from_variant(get(*o, "oConn"));
  ASSERT_TRUE(conn);
  EXPECT_FALSE(conn->conex);
  EXPECT_TRUE(conn->ODBC_STR.empty());
}

TEST(MenuObject, PublishesItsInterfaceInOrder) {
  auto m = make<Menu>();
  std::vector<std::string> names;
  // A name listed several times in a row counts once. One that came back further down would be
  // kept again and fail the comparison, so the entries of one member must stay together.
  for (const Member& member : m->dispatch()->members())
    if (names.empty() || names.back() != member.name) names.push_back(member.name);
  const std::vector<std::string> expected = {
      "oConn", "LastError", "LastSQL", "Response", "MENU_TARGET", "MENU_width",
      "MENU_left_position", "MENU_top_position", "MENU_font_color", "MENU_mouseover_font_color",
      "MENU_background_color", "MENU_mouseover_background_color", "MENU_border_color",
      "MENU_separator_color", "MENU_top_is_permanent", "MENU_top_is_horizontal",
      "MENU_tree_is_horizontal", "MENU_position_under", "MENU_top_more_images_visible",
      "MENU_tree_more_images_visible", "MENU_top_is_variable_width",
      "MENU_tree_is_variable_width", "MENU_evaluate_upon_tree_show",
      "MENU_evaluate_upon_tree_hide", "MENU_right_to_left", "MENU_display_on_click",
      "OIDFuncionario", "IsWeb", "Alterar_Opcao", "Cadastrar_Opcao", "Excluir_Opcao",
      "Montar_Menu", "AcessoOpcao", "AcessoTotalOpcao", "Usar_Response", "Tratar_Erro",
      "Ordena_Opcoes"};
  EXPECT_EQ(names, expected);
  for (const char* absent : {"Usar_Application", "Usar_Request", "Free_BuiltInAspObjects",
                             "Montar_Menu_Opcao", "AcessoListadeObjetos"}) {
    // ADD_FAILURE is reached only when the call returns. The number is checked as well, so a
    // member that exists but fails for another reason does not pass as absent.
    try {
      call(*m, absent);
      ADD_FAILURE() << absent;
    } catch (const Failure& f) {
      EXPECT_EQ(f.number(), 438) << absent;
    }
  }
}

TEST(MenuObject, PropertiesReadBackWhatIsWritten) {
  auto m = make<Menu>();
  // Late-bound writes convert to the member's own type: the text "-12" becomes the number -12.
  put(*m, "MENU_width", Variant("-12"));
  EXPECT_EQ(m->MENU_width, -12);
  put(*m, "MENU_TARGET", Variant("principal"));
  // Written as MENU_TARGET and read as menu_target: the lookup ignores case.
  EXPECT_EQ(get(*m, "menu_target"), Variant("principal"));
  put(*m, "MENU_right_to_left", Variant(true));
  EXPECT_EQ(get(*m, "MENU_right_to_left"), Variant(true));
  put(*m, "OIDFuncionario", Variant(1234567));
  EXPECT_EQ(m->OIDFuncionario, 1234567);
  // 40000 is above 32767, the top of the 16-bit range, and is refused instead of wrapping to a
  // negative width.
  EXPECT_THROW(put(*m, "MENU_width", Variant(40000)), Failure);
  // The member is a Variant, yet it takes plain values and refuses an object.
  EXPECT_THROW(put(*m, "MENU_display_on_click", Variant(Ref<Object>(make<Menu>()))), Failure);
}

TEST(MenuObject, ObjectMembersAreHeldByReferenceAndReleased) {
  auto m = make<Menu>();
  // This second reference keeps the first connection object alive after the menu drops it, so that
  // its count can still be read; a count of 1 means that only the test holds it.
  Ref<CConn> own = m->oConn;
  auto shared = make<CConn>();
  put(*m, "oConn", Variant(shared));
  EXPECT_EQ(m->oConn, shared);
  EXPECT_EQ(own->ref_count(), 1);  // the menu let its own connection object go
  EXPECT_THROW(put(*m, "oConn", Variant(Ref<Object>(make<Menu>()))), Failure);

  host::PageRequest page(nullptr, nullptr, {});
  put(*m, "Response", Variant(page.response()));
  EXPECT_EQ(get(*m, "Response").to_object().get(), page.response().get());

  m.reset();
  EXPECT_EQ(shared->ref_count(), 1);  // released at the menu's end, not closed
}

// Quotes and backslashes get a backslash, and CR and LF become two visible characters each, so the
// text cannot end its string literal. The slash after a < is escaped too, because an HTML parser
// would otherwise end the script block there. A lone <, entities and accented letters pass
// unchanged.
TEST(MenuObject, ScriptStringsKeepMarkup) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"", ""},
      {"&nbsp;<b>Cadastro</b>", "&nbsp;<b>Cadastro<\\/b>"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"um\r\ndois\n", "um\\r\\ndois\\n"},
      {"</script><script>", "<\\/script><script>"},
      {"<", "<"},
      {"ação", "ação"},
  };
  for (const auto& c : cases) EXPECT_EQ(script_string(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tessela
