// The barcode checker: a code is given to the three check-digit methods of CBase; the page
// shows each answer and what the method left in the caller's variable (the two barcode
// methods take out the check digit they read).
#include "component/dispatch.h"
#include "core/failure.h"
#include "core/text.h"
#include "tools/site_pages.h"

namespace tessela::tool::site {
namespace {

// Checks one typed code with three check-digit methods of CBase and shows a table row for each.
// The form submits to its own page by GET; digits_of cleans the code, and each entry of kMethods
// is then invoked by name on the same object. Since a method may change its argument, every row
// also shows the variable after the call and its length.
struct Method {
  const char* name;
  const char* what;
};

constexpr Method kMethods[] = {
    {"fCalcularDV10_GeralArrecadacao", "Código de barras de arrecadação (44 dígitos, módulo 10)"},
    {"fCalcularDV11_Cobranca", "Código de barras de cobrança (44 dígitos, módulo 11)"},
    {"fCalcularDV10_Cobranca", "Linha digitável de cobrança (47 dígitos, módulo 10 por campo)"},
};

// Offered as links that carry the code as written. The third keeps its dots and blanks; digits_of
// takes them out when the link is followed, leaving 47 digits.
constexpr std::pair<const char*, const char*> kExamples[] = {
    {"81600000000123450001020304050607080910111200", "arrecadação"},
    {"34192123400000123451090000000000000000000000", "cobrança"},
    {"34191.09008 00000.000000 00000.000000 2 12340000012345", "linha digitável"},
};

// People write codes in groups: blanks and dots are left out.
std::string digits_of(const std::string& typed) {
  // Only blanks and dots go. Letters, hyphens and other characters stay and reach the methods as
  // typed.
  std::string out;
  for (char c : typed)
    if (c != ' ' && c != '.') out.push_back(c);
  return out;
}

void barcode_page(host::PageRequest& page) {
  auto& out = *page.response();
  auto& req = *page.request();
  const std::string typed = req.QueryString("codigo");
  const bool asked = !req.QueryString("verificar").empty();
  out.Write(
      "<form method=\"get\" action=\"/codigo-de-barras\" class=\"codigo\">"
      "<input type=\"hidden\" name=\"verificar\" value=\"1\">"
      "<label>Código <input name=\"codigo\" size=\"60\" inputmode=\"numeric\" value=\"" +
      h(typed) + "\"></label> <button>Verificar</button></form>\n<p>Exemplos:");
  for (auto [code, kind] : kExamples)
    out.Write(" <a href=\"/codigo-de-barras?codigo=" + host::url_encode(code) + "\">" + kind +
              "</a>");
  out.Write("</p>\n");

  const std::string code = digits_of(typed);
  // The hidden field verificar tells a form submitted empty from a first visit, which shows no
  // message. Text made only of blanks and dots gets the message even without that field.
  if (code.empty() && (asked || !typed.empty())) {
    out.Write(
        "<p class=\"erro\" role=\"alert\">Informe o código: os 44 dígitos do código de "
        "barras ou os 47 da linha digitável (espaços e pontos podem ficar).</p>\n");
  } else if (!code.empty()) {
    Ref<Object> base = page.CreateObject("Tessela.CBase");
    out.Write("<p>Código verificado: <code>" + h(code) + "</code> (" +
              std::to_string(text::length(code)) +
              " caracteres)</p>\n"
              "<table class=\"lista\" id=\"verificacao\"><thead><tr><th>Método</th>"
              "<th>Código</th><th>Resultado</th><th>Variável depois da chamada</th></tr>"
              "</thead><tbody>\n");
    for (const Method& m : kMethods) {
      // Each method gets a new argument list built from code, so a digit taken out by one call is
      // not missing from the next one's input.
      CallArgs args{Variant(code)};
      std::string result;
      // A Failure becomes the result of this row alone, and the remaining methods still run.
      try {
        result = invoke(*base, m.name, MemberKind::Method, args).to_bool() ? "válido" : "inválido";
      } catch (const Failure& f) {
        result = "falha: " + f.text();
      }
      // If the argument slot is unset after the call, the code that was passed in is shown.
      const std::string after = args[0] ? args[0]->text() : code;
      out.Write(std::string("<tr><td data-rotulo=\"Método\"><code>") + m.name +
                "</code></td><td data-rotulo=\"Código\">" + h(m.what) +
                "</td><td data-rotulo=\"Resultado\" class=\"resultado\">" + h(result) +
                "</td><td data-rotulo=\"Variável depois da chamada\"><code>" + h(after) +
                "</code> (" + std::to_string(text::length(after)) + ")</td></tr>\n");
    }
    out.Write("</tbody></table>\n");
  }
  finish(page, "/codigo-de-barras", "Código de barras");
}

const SitePage kPage("/codigo-de-barras", "Código de barras", 60, barcode_page);

}  // namespace
}  // namespace tessela::tool::site
