// The user page: the visitor chooses which demo user to navigate as (no password: it is a
// demonstration), or none. The choice is kept in the session and shown in every page's
// header; the visitor goes back to the page the header's link came from.
#include "tools/site_pages.h"

namespace tessela::tool::site {
namespace {

// Only a path of this site: never another site ("//host") nor a header break.
std::string back_path(const std::string& asked) {
  if (asked.empty() || asked[0] != '/' || asked.rfind("//", 0) == 0 ||
      asked.find_first_of("\\\r\n") != std::string::npos)
    return "/";
  return asked;
}

void user_page(host::PageRequest& page) {
  const std::string path = "/usuario", title = "Usuário";
  auto& out = *page.response();
  auto& req = *page.request();
  Ref<CConn> db = open_database(page);
  if (!db) return finish(page, path, title);
  const auto users = demo_users(*db);
  const std::string back =
      back_path(req.Form("volta").empty() ? req.QueryString("volta") : req.Form("volta"));
  const std::string picked = req.Form("usuario");
  if (!picked.empty()) {
    auto oid = whole(picked);
    if (oid == 0) {
      page.session()->SetValue("usuario", Variant());
      page.session()->SetValue("usuario_nome", Variant());
      notice(page, "Nenhum usuário escolhido: as páginas que precisam de um usuário vão pedi-lo.");
      return out.Redirect(back);
    }
    for (const auto& u : users) {
      if (!oid || u.oid != *oid) continue;
      page.session()->SetValue("usuario", u.oid);
      page.session()->SetValue("usuario_nome", u.name);
      notice(page, "Agora você navega como " + u.name + ".");
      return out.Redirect(back);
    }
    out.Write(
        "<p class=\"erro\" role=\"alert\">Usuário desconhecido: escolha um dos usuários "
        "abaixo.</p>\n");
  }
  const std::int32_t current = signed_in_user(page, *db);
  out.Write(
      "<p>Escolha com que usuário navegar: o menu mostra só as opções que ele pode usar, e "
      "os contatos e as sessões de uso que você registrar ficam em nome dele.</p>\n" +
      user_chooser(users, current, back));
  if (current != 0)
    out.Write(
        "<form method=\"post\" action=\"/usuario\"><input type=\"hidden\" name=\"volta\" "
        "value=\"" +
        h(back) +
        "\"><button name=\"usuario\" value=\"0\" class=\"secundario\">Sair (nenhum "
        "usuário)</button></form>\n");
  out.Write("<p><a href=\"" + h(back) + "\">Voltar</a></p>\n");
  finish(page, path, title);
}

const SitePage kPage("/usuario", "", 5, user_page);

}  // namespace
}  // namespace tessela::tool::site
