// The usage-sessions page: start an application on a workstation with Iniciar_Sessao_Uso,
// end it with Finalizar_Sessao_Uso, and the latest application sessions recorded.
#include "component/dispatch.h"
#include "tools/site_pages.h"

namespace tessela::tool::site {
namespace {

constexpr std::int32_t kApplicationClass = 50;

void act(host::PageRequest& page, const Ref<CConn>& db) {
  auto& req = *page.request();
  auto& out = *page.response();
  const std::string action = req.Form("acao");
  Ref<Object> base = data_object(page, "Tessela.CBase", db);
  if (action == "iniciar") {
    auto user = whole(req.Form("usuario"));
    auto app = whole(req.Form("aplicativo"));
    std::string station = req.Form("estacao");
    if (!user || !app || station.empty())
      return out.Write("<p class=\"erro\">Escolha o usuário, a estação e o aplicativo.</p>\n");
    CallArgs args{Variant(*user), Variant(station), Variant(*app)};
    std::int32_t oid = invoke(*base, "Iniciar_Sessao_Uso", MemberKind::Method, args).to_long();
    if (oid == 0) {
      out.Write("<p class=\"erro\">A sessão não foi iniciada: " +
                h(get(*base, "LastError").text()) + "</p>\n");
      return;
    }
    notice(page, "Aplicativo " + std::to_string(*app) + " iniciado na estação " + station +
                     ": o aplicativo guarda o número " + std::to_string(oid) + ".");
  } else if (action == "encerrar") {
    auto oid = whole(req.Form("oid"));
    if (!oid) return out.Write("<p class=\"erro\">Sessão desconhecida.</p>\n");
    CallArgs args{Variant(*oid)};
    if (!invoke(*base, "Finalizar_Sessao_Uso", MemberKind::Method, args).to_bool()) {
      out.Write("<p class=\"erro\">A sessão não foi encerrada: " +
                h(get(*base, "LastError").text()) + "</p>\n");
      return;
    }
    notice(page, "Sessão de aplicativo " + std::to_string(*oid) + " encerrada.");
  } else {
    return out.Write("<p class=\"erro\">Operação desconhecida.</p>\n");
  }
  out.Redirect("/sessoes");
}

std::string when(const Variant& v) {
  return v.is_null() ? "" : h(v.text());
}

void sessions_page(host::PageRequest& page) {
  const std::string title = "Sessões de uso";
  auto& out = *page.response();
  Ref<CConn> db = open_database(page);
  if (!db) return finish(page, title);
  const std::int32_t user = signed_in_user(page, *db);
  if (!page.request()->Form("acao").empty()) {
    act(page, db);
    if (!out.redirect_location().empty()) return;
  }

  std::vector<Row> users;
  for (const auto& u : demo_users(*db)) users.push_back({Variant(u.oid), Variant(u.name)});
  Variant app_class(kApplicationClass);
  const auto apps = query(*db, "SELECT OID, NOME FROM item_r WHERE CID = ? ORDER BY NOME",
                          std::span(&app_class, 1));
  out.Write(
      "<form method=\"post\" action=\"/sessoes\" class=\"nova-sessao\">"
      "<input type=\"hidden\" name=\"acao\" value=\"iniciar\">"
      "<label>Usuário <select name=\"usuario\">" +
      options(users, user) +
      "</select></label> "
      "<label>Estação <input name=\"estacao\" value=\"ESTACAO-01\" required "
      "maxlength=\"100\"></label> "
      "<label>Aplicativo <select name=\"aplicativo\">" +
      options(apps, 0) +
      "</select></label> <button>Iniciar</button></form>\n"
      "<p>Um aplicativo iniciado numa estação onde outro aplicativo já tem a sessão de uso "
      "aberta entra nela; encerrar um aplicativo encerra também a sua sessão de uso.</p>\n");

  const auto rows =
      query(*db,
            "SELECT TOP 20 sa.OID, i.NOME, sa.ESTACAO, u.NOME, sa.INICIO, sa.TERMINO, "
            "su.OID, su.SITUACAO FROM sessaoaplicativo sa "
            "INNER JOIN sessaodeuso su ON su.OID = sa.RSESSAODEUSO "
            "LEFT JOIN item i ON i.OID = sa.RAPLICATIVO "
            "LEFT JOIN item u ON u.OID = sa.RUSUARIO "
            "ORDER BY sa.OID DESC");
  out.Write(
      "<table class=\"lista\" id=\"sessoes\"><thead><tr><th>Sessão do aplicativo</th>"
      "<th>Aplicativo</th><th>Estação</th><th>Usuário</th><th>Início</th><th>Término</th>"
      "<th>Sessão de uso</th><th>Situação</th><th></th></tr></thead><tbody>\n");
  for (const Row& r : rows) {
    const std::string oid = r[0].text();
    const bool open = r[5].is_null();
    out.Write("<tr><td>" + oid + "</td><td>" + h(r[1].text()) + "</td><td>" + h(r[2].text()) +
              "</td><td>" + h(r[3].text()) + "</td><td>" + when(r[4]) + "</td><td>" + when(r[5]) +
              "</td><td>" + r[6].text() + "</td><td>" + r[7].text() + "</td><td>");
    if (open)
      out.Write(
          "<form method=\"post\" action=\"/sessoes\"><input type=\"hidden\" name=\"acao\" "
          "value=\"encerrar\"><input type=\"hidden\" name=\"oid\" value=\"" +
          oid + "\"><button>Encerrar</button></form>");
    out.Write("</td></tr>\n");
  }
  if (rows.empty()) out.Write("<tr><td colspan=\"9\">Nenhuma sessão registrada.</td></tr>\n");
  out.Write("</tbody></table>\n");
  finish(page, title);
}

const SitePage kPage("/sessoes", "Sessões de uso", 50, sessions_page);

}  // namespace
}  // namespace tessela::tool::site
