// The error page: the block that Tratar_Erro writes into a page, once from a statement that
// fails inside RunSQL and once from a direct call with the visitor's own description; and a
// link to a page that fails outright, which gets the site's 500 page; and the site's 404 and
// 500 pages themselves.
#include "component/dispatch.h"
#include "core/failure.h"
#include "tools/site_pages.h"

namespace tessela::tool::site {
namespace {

// Where the event log goes, as the start-up banner names it.
std::string event_log(host::PageRequest& page) {
  return page.application()->Value(kEventLogValue).text();
}

void error_page(host::PageRequest& page) {
  const std::string title = "Erros";
  auto& out = *page.response();
  auto& req = *page.request();
  const std::string action = req.QueryString("acao");
  const std::string description = req.QueryString("descricao");
  out.Write(
      "<p>Quando uma rotina falha, Tratar_Erro grava o relatório no registro de eventos (<code "
      "class=\"registro\">" +
      h(event_log(page)) +
      "</code>) e, para páginas web, escreve o bloco abaixo na página.</p>\n"
      "<form method=\"get\" action=\"/erro\" class=\"erros\">"
      "<button name=\"acao\" value=\"consulta\">Executar uma consulta que falha</button>"
      "</form>\n"
      "<form method=\"get\" action=\"/erro\" class=\"erros\">"
      "<input type=\"hidden\" name=\"acao\" value=\"direto\">"
      "<label>Descrição <input name=\"descricao\" size=\"40\" value=\"" +
      h(description.empty() ? "Falha de demonstração <b>sem</b> marcação" : description) +
      "\"></label> <button>Chamar Tratar_Erro</button></form>\n"
      "<p><a href=\"/falha\">Uma página que falha</a> mostra a página de erro do "
      "servidor.</p>\n<div id=\"bloco-erro\" aria-live=\"polite\">\n");
  if (action == "consulta") {
    Ref<CConn> db = open_database(page);
    if (db) {
      std::string sql = "SELECT * FROM tabela_que_nao_existe";
      Ref<rs::Recordset> none = db->RunSQL(sql);
      out.Write("<p>RunSQL " +
                std::string(none ? "devolveu um conjunto" : "não devolveu nenhum conjunto") +
                "; LastError: <code>" + h(db->LastError) + "</code></p>\n");
    }
  } else if (action == "direto") {
    Ref<Object> conn = page.CreateObject("Tessela.CConn");
    call(*conn, "Tratar_Erro",
         {Variant(""), Variant("Tessela.Site.Erros"), Variant(1001), Variant(description),
          Variant(true)});
  }
  out.Write("</div>\n");
  finish(page, "/erro", title);
}

// Fails on purpose: the visitor gets the engine's 500 page and the event log the failure.
void failing_page(host::PageRequest& page) {
  page.response()->Write("Esta parte nunca chega ao visitante.");
  throw Failure::Own("Falha de demonstração da página /falha");
}

}  // namespace

void error_answer(host::PageRequest& page, int status, const std::string& detail) {
  auto& out = *page.response();
  out.Clear();
  if (status == 404) {
    out.Write("<p class=\"erro\">Não há nenhuma página em <code>" + h(detail) +
              "</code>. O endereço pode estar errado ou a página pode ter mudado de lugar.</p>\n"
              "<p><a href=\"/\">Voltar ao início</a> ou escolha uma página acima.</p>\n");
    return finish(page, "", "Página não encontrada");
  }
  out.Write(
      "<p class=\"erro\">Esta página falhou ao ser gerada. A falha foi gravada no registro "
      "de eventos (<code class=\"registro\">" +
      h(event_log(page)) + "</code>) com a referência <strong class=\"referencia\">" + h(detail) +
      "</strong>: informe-a a quem cuida do site.</p>\n"
      "<p><a href=\"/\">Voltar ao início</a> ou escolha uma página acima.</p>\n");
  finish(page, "", "Erro no servidor");
}

namespace {

const SitePage kPage("/erro", "Erros", 70, error_page);
const SitePage kFailing("/falha", "", 71, failing_page);

}  // namespace
}  // namespace tessela::tool::site
