// The contacts page: the contacts of the demo companies, a form that records a new one with
// cadastrar_contato, and one per contact that renames it (and may change its job title and
// company) with alterar_contato.
#include <set>

#include "component/dispatch.h"
#include "tools/site_pages.h"

namespace tessela::tool::site {
namespace {

constexpr std::int32_t kCompanyClass = 40;

std::string trimmed(std::string s) {
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  return s;
}

// Runs the operation the form asks for. Redirects on success; otherwise writes why not (the
// operation's own error block is then on the page too).
void act(host::PageRequest& page, const Ref<CConn>& db, std::int32_t user) {
  auto& req = *page.request();
  auto& out = *page.response();
  const std::string action = req.Form("acao");
  const std::string name = trimmed(req.Form("nome"));
  auto job = whole(req.Form("cargo"));
  auto company = whole(req.Form("empresa"));
  auto contact = whole(req.Form("oid"));
  if (name.empty()) return out.Write("<p class=\"erro\">Informe o nome do contato.</p>\n");
  if (!job || !company) return out.Write("<p class=\"erro\">Escolha o cargo e a empresa.</p>\n");

  Ref<Object> base = data_object(page, "Tessela.CBase", db);
  std::int32_t oid = -1;
  if (action == "cadastrar") {
    oid = call(*base, "cadastrar_contato",
               {Variant(name), Variant(*job), Variant(*company), Variant(user)})
              .to_long();
  } else if (action == "alterar" && contact) {
    oid = call(*base, "alterar_contato",
               {Variant(std::to_string(*contact)), Variant(name), Variant(*job), Variant(*company),
                Variant(user)})
              .to_long();
  } else {
    return out.Write("<p class=\"erro\">Operação desconhecida.</p>\n");
  }
  if (oid == -1) {
    out.Write("<p class=\"erro\">A operação falhou: " + h(get(*base, "LastError").text()) +
              "</p>\n");
    return;
  }
  notice(page, (action == "cadastrar" ? "Contato cadastrado: " : "Contato alterado: ") + name +
                   " (oid " + std::to_string(oid) + ").");
  out.Redirect("/contatos?destaque=" + std::to_string(oid));
}

void contacts_page(host::PageRequest& page) {
  const std::string title = "Contatos";
  auto& out = *page.response();
  Ref<CConn> db = open_database(page);
  if (!db) return finish(page, title);
  const std::int32_t user = signed_in_user(page, *db);
  if (!page.request()->Form("acao").empty()) {
    act(page, db, user);
    if (!out.redirect_location().empty()) return;
  }

  const auto jobs = query(*db, "SELECT OID, NOME FROM cargo_r ORDER BY NOME");
  Variant company_class(kCompanyClass);
  const auto companies = query(*db, "SELECT OID, NOME FROM item_r WHERE CID = ? ORDER BY NOME",
                               std::span(&company_class, 1));
  const auto rows =
      query(*db,
            "SELECT i.OID, i.NOME, a.RPAPEL, g.NOME, a.RGRUPO, e.NOME FROM item_r i "
            "INNER JOIN classificacao c ON c.RITEM = i.OID AND c.RCATEGORIA = 1000 "
            "LEFT JOIN agrupamento a ON a.RITEM = i.OID AND a.RPAPEL IN (SELECT OID FROM cargo_r) "
            "LEFT JOIN cargo_r g ON g.OID = a.RPAPEL "
            "LEFT JOIN item e ON e.OID = a.RGRUPO "
            "ORDER BY i.NOME, i.OID, a.OID");
  const auto highlighted = whole(page.request()->QueryString("destaque"));

  out.Write(
      "<form method=\"post\" action=\"/contatos\" class=\"novo-contato\">"
      "<input type=\"hidden\" name=\"acao\" value=\"cadastrar\">"
      "<label>Nome <input name=\"nome\" required maxlength=\"255\"></label> "
      "<label>Cargo <select name=\"cargo\">" +
      options(jobs, 0) +
      "</select></label> "
      "<label>Empresa <select name=\"empresa\">" +
      options(companies, 0) + "</select></label> <button>Cadastrar</button></form>\n");

  out.Write(
      "<table class=\"lista\" id=\"contatos\"><thead><tr><th>Oid</th><th>Nome</th>"
      "<th>Cargo</th><th>Empresa</th><th>Alterar</th></tr></thead><tbody>\n");
  std::set<std::int32_t> shown;
  for (const Row& r : rows) {
    const std::int32_t oid = r[0].to_long();
    if (!shown.insert(oid).second) continue;  // one line per contact: its first job title
    const std::string id = std::to_string(oid), name = r[1].text();
    const std::int32_t job = r[2].is_null() ? 0 : r[2].to_long();
    const std::int32_t company = r[4].is_null() ? 0 : r[4].to_long();
    out.Write("<tr data-oid=\"" + id + "\"" + (highlighted == oid ? " class=\"destaque\"" : "") +
              "><td>" + id + "</td><td class=\"nome\">" + h(name) + "</td><td>" + h(r[3].text()) +
              "</td><td>" + h(r[5].text()) +
              "</td><td>"
              "<form method=\"post\" action=\"/contatos\" class=\"linha\">"
              "<input type=\"hidden\" name=\"acao\" value=\"alterar\">"
              "<input type=\"hidden\" name=\"oid\" value=\"" +
              id +
              "\">"
              "<input name=\"nome\" value=\"" +
              h(name) +
              "\" aria-label=\"Novo nome\" required> "
              "<select name=\"cargo\" aria-label=\"Cargo\">" +
              options(jobs, job) +
              "</select> "
              "<select name=\"empresa\" aria-label=\"Empresa\">" +
              options(companies, company) +
              "</select> <button>Alterar</button></form></td></tr>\n");
  }
  out.Write("</tbody></table>\n");
  finish(page, title);
}

const SitePage kPage("/contatos", "Contatos", 40, contacts_page);

}  // namespace
}  // namespace tessela::tool::site
