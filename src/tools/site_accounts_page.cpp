// The accounts page: the three accounting lookups of CBase on the demo chart of accounts —
// the account associated with a company, the company's analytic account under the synthetic
// one, and an account's hierarchical number.
#include "component/dispatch.h"
#include "tools/site_pages.h"

namespace tessela::tool::site {
namespace {

// Shows the answers of two account lookups made on a CBase object for one company and category.
// Both choices come from the query string, or from the defaults here, and account_text turns each
// oid found into readable text. The same database connection serves the direct queries and the
// CBase object. Content is written to the response in page order, and finish then puts the layout
// around it, on the early exit as well.
constexpr std::int32_t kChart = 20900, kSynthetic = 20910, kCompanyClass = 40, kCompany = 20100;
constexpr std::int32_t kEverySource = 7, kEveryCategory = 7, kAnalytic = 12493;

// Zero is shown as nothing found and a negative oid as a failure; only a positive one is looked
// up. The number comes from fObterCodContaContabil and the name from item. If item has no such row
// the name stays blank and the number and oid are still shown.
std::string account_text(CConn& db, Object& base, std::int32_t oid) {
  if (oid <= 0) return oid == 0 ? "nenhuma" : "falha";
  Variant id(oid);
  auto rows = query(db, "SELECT NOME FROM item WHERE OID = ?", std::span(&id, 1));
  std::string number = call(base, "fObterCodContaContabil", {Variant(oid)}).text();
  return number + " " + (rows.empty() ? "" : rows[0][0].text()) + " (oid " + std::to_string(oid) +
         ")";
}

// Searches the rows already fetched for the select. A company put in the URL that is not among
// them is labelled by its number: 5 gives "empresa 5".
std::string company_name(const std::vector<Row>& companies, std::int32_t oid) {
  for (const Row& r : companies)
    if (r[0].to_long() == oid) return r[1].text();
  return "empresa " + std::to_string(oid);
}

void accounts_page(host::PageRequest& page) {
  const std::string title = "Contas";
  auto& out = *page.response();
  Ref<CConn> db = open_database(page);
  if (!db) return finish(page, "/contas", title);
  Variant company_class(kCompanyClass);
  const auto companies = query(*db, "SELECT OID, NOME FROM item_r WHERE CID = ? ORDER BY NOME",
                               std::span(&company_class, 1));
  // whole gives nothing for missing or non-numeric text, so empresa=abc falls back to 20100
  // instead of being an error.
  const std::int32_t company = whole(page.request()->QueryString("empresa")).value_or(kCompany);
  const std::int32_t category =
      whole(page.request()->QueryString("categoria")).value_or(kEveryCategory);

  out.Write(
      "<form method=\"get\" action=\"/contas\" class=\"contas\">"
      "<label>Empresa <select name=\"empresa\">" +
      options(companies, company) +
      "</select></label> <label>Categoria <select name=\"categoria\">" +
      options({{Variant(kEveryCategory), Variant("7 - todas")},
               {Variant(kAnalytic), Variant("12493 - contas analíticas")}},
              category) +
      "</select></label> <button>Consultar</button></form>\n");

  Ref<Object> base = data_object(page, "Tessela.CBase", db);
  const std::int32_t associated =
      call(*base, "fBuscarContaAssociada",
           {Variant(kChart), Variant(company), Variant(kEverySource), Variant(category)})
          .to_long();
  const std::int32_t analytic =
      call(*base, "fBuscarContaAnalitica", {Variant(company), Variant(kSynthetic)}).to_long();
  out.Write("<table class=\"lista\" id=\"contas\"><caption>Contas de " +
            h(company_name(companies, company)) +
            "</caption><thead><tr><th>Consulta</th><th>Conta</th>"
            "</tr></thead><tbody>\n<tr><td data-rotulo=\"Consulta\">fBuscarContaAssociada (plano " +
            std::to_string(kChart) + ", todas as fontes, categoria " + std::to_string(category) +
            ")</td><td data-rotulo=\"Conta\">" + h(account_text(*db, *base, associated)) +
            "</td></tr>\n"
            "<tr><td data-rotulo=\"Consulta\">fBuscarContaAnalitica (sob a conta sintética " +
            std::to_string(kSynthetic) + ")</td><td data-rotulo=\"Conta\">" +
            h(account_text(*db, *base, analytic)) + "</td></tr>\n</tbody></table>\n");
  finish(page, "/contas", title);
}

const SitePage kPage("/contas", "Contas", 65, accounts_page);

}  // namespace
}  // namespace tessela::tool::site
