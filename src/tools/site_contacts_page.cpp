// The contacts page: the contacts of the demo companies, a form that records a new one with
// cadastrar_contato, and one per contact that renames it (and may change its job title and
// company) with alterar_contato. Both need a chosen user (the records are made in its name).
// A refused form comes back as it was typed, the reason beside it.
#include <set>

#include "component/dispatch.h"
#include "tools/site_pages.h"

namespace tessela::tool::site {
namespace {

constexpr std::int32_t kCompanyClass = 40;

// What a refused form showed: the message, where it goes, and the values as typed.
struct Refusal {
  std::string message;
  std::string details;   // the library's error blocks, folded away
  std::int32_t row = 0;  // the contact whose form it was; 0: the new-contact form or none
  bool at_top = false;   // no form to put it beside
  std::string name;
  std::int32_t job = 0, company = 0;
};

std::string refusal_html(const Refusal& r) {
  std::string out = "<div class=\"erro\" role=\"alert\"><p>" + h(r.message) + "</p>";
  if (!r.details.empty()) out += "<details><summary>detalhes</summary>" + r.details + "</details>";
  return out + "</div>";
}

// Runs the operation the form asks for. Redirects on success; otherwise returns why not.
std::optional<Refusal> act(host::PageRequest& page, const Ref<CConn>& db, std::int32_t user,
                           const std::set<std::int32_t>& contacts) {
  auto& req = *page.request();
  auto& out = *page.response();
  const std::string action = req.Form("acao");
  Refusal no;
  no.name = req.Form("nome");
  no.job = whole(req.Form("cargo")).value_or(0);
  no.company = whole(req.Form("empresa")).value_or(0);
  const std::string name = trimmed(no.name);
  std::optional<std::int32_t> contact;
  if (action == "alterar") {
    contact = whole(req.Form("oid"));
    if (!contact || *contact <= 0) {
      no.message = "Contato inválido: escolha na lista o contato a alterar.";
      no.at_top = true;
      return no;
    }
    no.row = *contact;
  } else if (action != "cadastrar") {
    no.message = "Operação desconhecida.";
    no.at_top = true;
    return no;
  }
  if (user == 0) {
    no.message = "Escolha um usuário antes de cadastrar ou alterar contatos.";
    no.at_top = true;
    return no;
  }
  if (name.empty()) {
    no.message = "Informe o nome do contato.";
    return no;
  }
  if (no.job == 0 || no.company == 0) {
    no.message = "Escolha o cargo e a empresa.";
    return no;
  }

  Ref<Object> base = data_object(page, "Tessela.CBase", db);
  const std::string before = out.body();
  std::int32_t oid = -1;
  if (action == "cadastrar")
    oid = call(*base, "cadastrar_contato",
               {Variant(name), Variant(no.job), Variant(no.company), Variant(user)})
              .to_long();
  else
    oid = call(*base, "alterar_contato",
               {Variant(std::to_string(*contact)), Variant(name), Variant(no.job),
                Variant(no.company), Variant(user)})
              .to_long();
  if (oid == -1) {
    // The error blocks the operation wrote go under "detalhes", beside one message.
    no.details = out.body().substr(before.size()) + "<p>LastError: <code>" +
                 h(get(*base, "LastError").text()) + "</code></p>";
    out.Clear();
    out.Write(before);
    if (contact && !contacts.count(*contact)) {
      no.message = "O contato " + std::to_string(*contact) + " não existe.";
      no.at_top = true;
    } else {
      no.message =
          action == "cadastrar" ? "O contato não foi cadastrado." : "O contato não foi alterado.";
    }
    return no;
  }
  notice(page, (action == "cadastrar" ? "Contato cadastrado: " : "Contato alterado: ") + name +
                   " (oid " + std::to_string(oid) + ").");
  out.Redirect("/contatos?destaque=" + std::to_string(oid));
  return std::nullopt;
}

void contacts_page(host::PageRequest& page) {
  const std::string path = "/contatos", title = "Contatos";
  auto& out = *page.response();
  Ref<CConn> db = open_database(page);
  if (!db) return finish(page, path, title);
  const std::int32_t user = signed_in_user(page, *db);
  const auto rows =
      query(*db,
            "SELECT i.OID, i.NOME, a.RPAPEL, g.NOME, a.RGRUPO, e.NOME FROM item_r i "
            "INNER JOIN classificacao c ON c.RITEM = i.OID AND c.RCATEGORIA = 1000 "
            "LEFT JOIN agrupamento a ON a.RITEM = i.OID AND a.RPAPEL IN (SELECT OID FROM cargo_r) "
            "LEFT JOIN cargo_r g ON g.OID = a.RPAPEL "
            "LEFT JOIN item e ON e.OID = a.RGRUPO "
            "ORDER BY i.NOME, i.OID, a.OID");
  std::set<std::int32_t> contacts;
  for (const Row& r : rows) contacts.insert(r[0].to_long());

  std::optional<Refusal> refused;
  if (!page.request()->Form("acao").empty()) {
    refused = act(page, db, user, contacts);
    if (!out.redirect_location().empty()) return;
    // A contact that is not in the list has no form to put the message beside.
    if (refused && refused->row != 0 && !contacts.count(refused->row)) refused->at_top = true;
  }
  if (refused && refused->at_top) out.Write(refusal_html(*refused) + "\n");

  const auto jobs = query(*db, "SELECT OID, NOME FROM cargo_r ORDER BY NOME");
  Variant company_class(kCompanyClass);
  const auto companies = query(*db, "SELECT OID, NOME FROM item_r WHERE CID = ? ORDER BY NOME",
                               std::span(&company_class, 1));
  const auto highlighted = whole(page.request()->QueryString("destaque"));

  if (user == 0) {
    ask_for_user(page, *db, "para cadastrar ou alterar contatos em nome dele", path);
  } else {
    const bool mine = refused && !refused->at_top && refused->row == 0;
    out.Write(
        "<form method=\"post\" action=\"/contatos\" class=\"novo-contato\">"
        "<input type=\"hidden\" name=\"acao\" value=\"cadastrar\">"
        "<label>Nome <input name=\"nome\" required maxlength=\"255\" value=\"" +
        (mine ? h(refused->name) : "") +
        "\"></label> "
        "<label>Cargo <select name=\"cargo\">" +
        options(jobs, mine ? refused->job : 0) +
        "</select></label> "
        "<label>Empresa <select name=\"empresa\">" +
        options(companies, mine ? refused->company : 0) +
        "</select></label> <button>Cadastrar</button>" + (mine ? refusal_html(*refused) : "") +
        "</form>\n");
  }

  out.Write(
      "<div class=\"rolagem\" tabindex=\"0\" role=\"region\" aria-label=\"Lista de "
      "contatos\"><table class=\"lista\" id=\"contatos\"><thead><tr><th>Oid</th>"
      "<th>Nome</th><th>Cargo</th><th>Empresa</th>" +
      std::string(user ? "<th>Alterar</th>" : "") + "</tr></thead><tbody>\n");
  std::set<std::int32_t> shown;
  for (const Row& r : rows) {
    const std::int32_t oid = r[0].to_long();
    if (!shown.insert(oid).second) continue;  // one line per contact: its first job title
    const std::string id = std::to_string(oid), name = r[1].text();
    const bool mine = refused && !refused->at_top && refused->row == oid;
    const std::int32_t job = mine ? refused->job : r[2].is_null() ? 0 : r[2].to_long();
    const std::int32_t company = mine ? refused->company : r[4].is_null() ? 0 : r[4].to_long();
    out.Write("<tr data-oid=\"" + id + "\"" + (highlighted == oid ? " class=\"destaque\"" : "") +
              "><td data-rotulo=\"Oid\">" + id + "</td><td data-rotulo=\"Nome\" class=\"nome\">" +
              h(name) + "</td><td data-rotulo=\"Cargo\">" + h(r[3].text()) +
              "</td><td data-rotulo=\"Empresa\">" + h(r[5].text()) + "</td>");
    if (user)
      out.Write(
          "<td data-rotulo=\"Alterar\"><form method=\"post\" action=\"/contatos\" "
          "class=\"linha\">"
          "<input type=\"hidden\" name=\"acao\" value=\"alterar\">"
          "<input type=\"hidden\" name=\"oid\" value=\"" +
          id +
          "\">"
          "<input name=\"nome\" value=\"" +
          h(mine ? refused->name : name) + "\" aria-label=\"Novo nome de " + h(name) +
          "\" required> "
          "<select name=\"cargo\" aria-label=\"Cargo de " +
          h(name) + "\">" + options(jobs, job) +
          "</select> "
          "<select name=\"empresa\" aria-label=\"Empresa de " +
          h(name) + "\">" + options(companies, company) + "</select> <button>Alterar</button>" +
          (mine ? refusal_html(*refused) : "") + "</form></td>");
    out.Write("</tr>\n");
  }
  out.Write("</tbody></table></div>\n");
  finish(page, path, title);
}

const SitePage kPage("/contatos", "Contatos", 40, contacts_page);

}  // namespace
}  // namespace tessela::tool::site
