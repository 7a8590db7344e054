// The error page: the block that Tratar_Erro writes into a page, once from a statement that
// fails inside RunSQL and once from a direct call with the visitor's own description; and a
// link to a page that fails outright, which the page engine answers with its 500 page.
#include "component/dispatch.h"
#include "core/failure.h"
#include "tools/site_pages.h"

namespace tessela::tool::site {
namespace {

void error_page(host::PageRequest& page) {
  const std::string title = "Erros";
  auto& out = *page.response();
  auto& req = *page.request();
  const std::string action = req.QueryString("acao");
  const std::string description = req.QueryString("descricao");
  out.Write(
      "<p>Quando uma rotina falha, Tratar_Erro grava o relatório no registro de eventos "
      "e, para páginas web, escreve o bloco abaixo na página.</p>\n"
      "<form method=\"get\" action=\"/erro\" class=\"erros\">"
      "<button name=\"acao\" value=\"consulta\">Executar uma consulta que falha</button>"
      "</form>\n"
      "<form method=\"get\" action=\"/erro\" class=\"erros\">"
      "<input type=\"hidden\" name=\"acao\" value=\"direto\">"
      "<label>Descrição <input name=\"descricao\" size=\"40\" value=\"" +
      h(description.empty() ? "Falha de demonstração <b>sem</b> marcação" : description) +
      "\"></label> <button>Chamar Tratar_Erro</button></form>\n"
      "<p><a href=\"/falha\">Uma página que falha</a> mostra a página de erro do "
      "servidor.</p>\n<div id=\"bloco-erro\">\n");
  if (action == "consulta") {
    Ref<CConn> db = open_database(page);
    if (db) {
      std::string sql = "SELECT * FROM tabela_que_nao_existe";
      Ref<rs::Recordset> none = db->RunSQL(sql);
      out.Write("<p>RunSQL devolveu " + std::string(none ? "um conjunto" : "nenhum conjunto") +
                "; LastError: <code>" + h(db->LastError) + "</code></p>\n");
    }
  } else if (action == "direto") {
    Ref<Object> conn = page.CreateObject("Tessela.CConn");
    call(*conn, "Tratar_Erro",
         {Variant(""), Variant("Tessela.Site.Erros"), Variant(1001), Variant(description),
          Variant(true)});
  }
  out.Write("</div>\n");
  finish(page, title);
}

// Fails on purpose: the visitor gets the engine's 500 page and the event log the failure.
void failing_page(host::PageRequest& page) {
  page.response()->Write("Esta parte nunca chega ao visitante.");
  throw Failure::Own("Falha de demonstração da página /falha");
}

const SitePage kPage("/erro", "Erros", 70, error_page);
const SitePage kFailing("/falha", "", 71, failing_page);

}  // namespace
}  // namespace tessela::tool::site
