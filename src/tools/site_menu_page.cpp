// The menu page: the main menu as the signed-in demo user may see it, written by the
// library's Menu as script arrays and drawn in the browser by the site's menu.js. Without a
// chosen user the page asks for one.
#include "component/dispatch.h"
#include "tools/site_pages.h"

namespace tessela::tool::site {
namespace {

constexpr std::int32_t kMainMenu = 1;

// The menu's display settings, as the builder writes them into the array's first element.
void set_display(Object& menu, std::int32_t user) {
  put(menu, "MENU_TARGET", Variant(""));
  put(menu, "MENU_width", Variant(std::int16_t{180}));
  put(menu, "MENU_left_position", Variant(std::int16_t{0}));
  put(menu, "MENU_top_position", Variant(std::int16_t{0}));
  put(menu, "MENU_font_color", Variant("#1d2b36"));
  put(menu, "MENU_mouseover_font_color", Variant("#ffffff"));
  put(menu, "MENU_background_color", Variant("#eef3f7"));
  put(menu, "MENU_mouseover_background_color", Variant("#2a6f97"));
  put(menu, "MENU_border_color", Variant("#9fb3c8"));
  put(menu, "MENU_separator_color", Variant("#c9d6e2"));
  put(menu, "MENU_top_is_permanent", Variant(std::int16_t{1}));
  put(menu, "MENU_top_is_horizontal", Variant(std::int16_t{1}));
  put(menu, "MENU_tree_is_horizontal", Variant(std::int16_t{0}));
  put(menu, "MENU_position_under", Variant(std::int16_t{1}));
  put(menu, "MENU_top_more_images_visible", Variant(std::int16_t{0}));
  put(menu, "MENU_tree_more_images_visible", Variant(std::int16_t{1}));
  put(menu, "MENU_evaluate_upon_tree_show", Variant(""));
  put(menu, "MENU_evaluate_upon_tree_hide", Variant(""));
  put(menu, "MENU_right_to_left", Variant(0));
  put(menu, "MENU_display_on_click", Variant(0));
  put(menu, "MENU_top_is_variable_width", Variant("1"));
  put(menu, "MENU_tree_is_variable_width", Variant("1"));
  put(menu, "OIDFuncionario", Variant(user));
}

// Splits what the builder wrote into the script and the error blocks that its failure
// reports wrote among the statements (inside a script element they would not show).
std::pair<std::string, std::string> split_error_blocks(const std::string& written) {
  static const std::string kStart = "<br><font face='Trebuchet MS'", kEnd = "</font><br>";
  std::string script, blocks;
  std::size_t at = 0;
  while (at < written.size()) {
    std::size_t start = written.find(kStart, at);
    std::size_t end = start == std::string::npos ? start : written.find(kEnd, start);
    if (end == std::string::npos) {
      script += written.substr(at);
      break;
    }
    script += written.substr(at, start - at);
    blocks += written.substr(start, end + kEnd.size() - start);
    at = end + kEnd.size();
  }
  return {script, blocks};
}

void menu_page(host::PageRequest& page) {
  const std::string path = "/menu", title = "Menu";
  auto& out = *page.response();
  Ref<CConn> db = open_database(page);
  if (!db) return finish(page, path, title);
  const std::int32_t user = signed_in_user(page, *db);
  if (user == 0) {
    ask_for_user(page, *db, "para ver o menu com as opções que ele pode usar", path);
    return finish(page, path, title);
  }
  out.Write(user_chooser(demo_users(*db), user, path));

  if (auto chosen = whole(page.request()->QueryString("escolha"))) {
    Variant id(*chosen);
    auto rows = query(*db, "SELECT Nome FROM VX_Menu WHERE id = ?", std::span(&id, 1));
    if (!rows.empty())
      out.Write("<p class=\"escolha\">Opção escolhida: <b>" + h(rows[0][0].text()) + "</b></p>\n");
  }

  out.Write("<div id=\"menu-principal\" class=\"area-menu\"></div>\n");
  const std::string before = out.body();
  Ref<Object> menu = data_object(page, "Tessela.Menu", db);
  set_display(*menu, user);
  call(*menu, "Montar_Menu", {Variant(kMainMenu), Variant(std::int16_t{1})});
  const auto [arrays, errors] = split_error_blocks(out.body().substr(before.size()));
  out.Clear();
  out.Write(before + errors + "<script>\n" + arrays);
  out.Write(
      "</script>\n<script src=\"/menu.js\"></script>\n"
      "<script>TesselaMenu.draw('HM_Array1', document.getElementById('menu-principal'));"
      "</script>\n");
  out.Write(
      "<p>As opções que o usuário não pode usar ficam de fora. Passe o mouse sobre uma opção "
      "(ou clique nela) para abrir o seu submenu; pelo teclado, Tab chega ao menu, as setas "
      "andam entre as opções, Enter abre e Esc fecha.</p>\n"
      "<details><summary>Script gerado por Montar_Menu</summary><pre class=\"codigo\">" +
      h(arrays) + "</pre></details>\n");
  finish(page, path, title);
}

const SitePage kPage("/menu", "Menu", 10, menu_page);

}  // namespace
}  // namespace tessela::tool::site
