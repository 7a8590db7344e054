// The date picker: a form whose date fields open the library's Calendar in a frame. The
// frame's page gives the calendar its Choose function, which fills the field named by the
// request parameter campo (the calendar's links carry campo along from month to month).
#include "component/dispatch.h"
#include "tools/site_pages.h"

namespace tessela::tool::site {
namespace {

// Writes a form with two date fields and, as a second page for its iframe, the library's calendar.
// The two meet in the browser: Choose, defined in the frame, writes the date into the parent's
// field whose id equals campo, then calls the parent's fecharCalendario if there is one. The frame
// is a complete document of its own, so it does not go through finish and has no site layout.
constexpr const char* kFramePage = "/calendario/mes";

void calendar_page(host::PageRequest& page) {
  auto& out = *page.response();
  out.Write(
      "<p>Clique em <i>Escolher</i> ao lado de um campo: o calendário abre num quadro; "
      "as setas mudam de mês e um clique num dia preenche o campo. Pelo teclado: Enter no "
      "botão abre o calendário no dia de hoje, Tab anda entre os dias, Enter escolhe e Esc "
      "fecha.</p>\n"
      "<form class=\"datas\" onsubmit=\"return false\">\n");
  // The first string of each pair becomes both the id of the input and the data-campo of its
  // button. Choose finds the field by that id.
  const std::pair<const char*, const char*> fields[] = {{"entrega", "Data de entrega"},
                                                        {"pagamento", "Data de pagamento"}};
  for (auto [name, text] : fields)
    out.Write(std::string("<p><label for=\"") + name + "\">" + text + "</label> <input id=\"" +
              name + "\" name=\"" + name +
              "\" placeholder=\"dd/mm/aaaa\" size=\"10\"> "
              "<button type=\"button\" data-campo=\"" +
              name + "\">Escolher</button></p>\n");
  out.Write(
      "</form>\n<iframe id=\"quadro-calendario\" name=\"calendario\" title=\"Calendário\" "
      "hidden></iframe>\n<script src=\"/calendario.js\"></script>\n");
  finish(page, "/calendario", "Calendário");
}

// The calendar alone, for the frame.
void calendar_frame(host::PageRequest& page) {
  auto& out = *page.response();
  // This request value lands inside a quoted string of the script below, which is why it goes
  // through js_quoted and not h: browsers do not decode HTML escapes inside a script element.
  const std::string campo = page.request()->QueryString("campo");
  out.Write(
      "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
      "<title>Calendário</title><link rel=\"stylesheet\" href=\"/calendario.css\">\n"
      "<script>\n"
      "// The calendar's day links call Choose with the date as dd/mm/yyyy.\n"
      "var campo = '" +
      js_quoted(campo) +
      "';\n"
      "function Choose(data) {\n"
      "  var field = parent.document.getElementById(campo);\n"
      "  if (field) field.value = data;\n"
      "  if (parent.fecharCalendario) parent.fecharCalendario(campo);\n"
      "}\n"
      "// From the keyboard: the frame starts on today (else the first day), Escape closes it.\n"
      "addEventListener('load', function () {\n"
      "  var day = document.querySelector('a.Today') || document.querySelector('td.Day a');\n"
      "  if (day) day.focus();\n"
      "});\n"
      "addEventListener('keydown', function (e) {\n"
      "  if (e.key === 'Escape' && parent.fecharCalendario) parent.fecharCalendario(campo);\n"
      "});\n"
      "</script></head>\n");
  Ref<Object> calendar = page.CreateObject("Tessela.Calendar");
  // Set before ShowCalendar runs, and to the same path the frame is registered under.
  put(*calendar, "ScriptName", Variant(kFramePage));
  call(*calendar, "ShowCalendar");
  out.Write("</html>\n");
}

const SitePage kPage("/calendario", "Calendário", 30, calendar_page);
// The empty title keeps the frame out of the navigation, which finish builds from titled pages
// only.
const SitePage kFrame(kFramePage, "", 31, calendar_frame);

}  // namespace
}  // namespace tessela::tool::site
