// The usage-sessions page: the chosen user starts an application on a workstation with
// Iniciar_Sessao_Uso, ends it with Finalizar_Sessao_Uso, and the latest application sessions
// recorded. Each notice tells what the library did, by name: a new application session or
// an open usage session joined, and the usage session that closed with the application.
#include "component/dispatch.h"
#include "tools/site_pages.h"

namespace tessela::tool::site {
namespace {

// The CID by which sessions_page picks, from item_r, the rows offered as applications.
constexpr std::int32_t kApplicationClass = 50;
// Values of SITUACAO in sessaodeuso. Other codes are also shown as ended, with the number as the
// reason.
constexpr std::int16_t kOpen = 1, kEnded = 2;

// What the form asked for, kept to show it again after a refusal.
struct Typed {
  // Prefills the form until start() overwrites it with the posted text, even when that is blank.
  std::string station = "CAIXA-01";
  // 0 stands for no application chosen, and is also what start() stores when the posted value is
  // not a whole number.
  std::int32_t app = 0;
};

// Takes the name from the first row with that oid. Without a match the number itself is shown, as
// in "Aplicativo 7".
std::string name_of(const std::vector<Row>& rows, std::int32_t oid) {
  for (const Row& r : rows)
    if (r[0].to_long() == oid) return r[1].text();
  return "Aplicativo " + std::to_string(oid);
}

// The situation of a usage session, in words.
std::string situation(const Variant& code, const Variant& end) {
  if (code.is_null() || code.is_empty()) return "";
  const auto n = code.to_long();
  // Open needs both the code and a missing end: code 1 with an end recorded falls to the next line
  // and reads "Encerrada", while code 3 gives "Encerrada (motivo 3)".
  if (n == kOpen && end.is_null()) return "Aberta";
  if (n == kEnded || n == kOpen) return "Encerrada";
  return "Encerrada (motivo " + std::to_string(n) + ")";
}

// False also when the row does not exist or the query failed, since query() returns no rows in
// both cases.
bool usage_open(CConn& db, std::int32_t usage) {
  Variant id(usage);
  auto rows = query(db, "SELECT SITUACAO FROM sessaodeuso WHERE OID = ? AND TERMINO IS NULL",
                    std::span(&id, 1));
  return !rows.empty() && rows[0][0].to_long() == kOpen;
}

// Writes why not and returns false, or leaves a notice and returns true.
bool start(host::PageRequest& page, CConn& db, Object& base, std::int32_t user,
           const std::vector<Row>& apps, Typed& typed) {
  auto& req = *page.request();
  auto& out = *page.response();
  // Both fields are stored before any check, so that a refused form comes back with what was
  // typed.
  typed.station = trimmed(req.Form("estacao"));
  typed.app = whole(req.Form("aplicativo")).value_or(0);
  if (typed.station.empty()) {
    out.Write(
        "<p class=\"erro\" role=\"alert\" id=\"erro-estacao\">Informe o nome da estação.</p>\n");
    return false;
  }
  // Only an application in the list read for this request is accepted, so a posted number outside
  // it never reaches the library. With an empty list every start is refused.
  bool known = false;
  for (const Row& r : apps) known = known || r[0].to_long() == typed.app;
  if (!known) {
    out.Write("<p class=\"erro\" role=\"alert\">Escolha o aplicativo.</p>\n");
    return false;
  }
  CallArgs args{Variant(user), Variant(typed.station), Variant(typed.app)};
  // 0 means that nothing was started. The reason is then read from LastError of the same object,
  // so base must be the one that made the call.
  const std::int32_t oid = invoke(base, "Iniciar_Sessao_Uso", MemberKind::Method, args).to_long();
  const std::string app = name_of(apps, typed.app);
  if (oid == 0) {
    out.Write("<p class=\"erro\" role=\"alert\">" + h(app) +
              " não foi iniciado: " + h(get(base, "LastError").text()) + "</p>\n");
    return false;
  }
  // The number returned is a new application session, or the open usage session joined.
  Variant id(oid);
  // The lookup tells the two cases apart: a row with this OID means a new application session, and
  // no row is taken to mean that the number is a usage session's.
  auto made =
      query(db, "SELECT RSESSAODEUSO FROM sessaoaplicativo WHERE OID = ?", std::span(&id, 1));
  if (!made.empty()) {
    Variant usage = made[0][0];
    // The session just created is itself one of the rows, so 1 row means a usage session of its
    // own and 2 or more mean that it joined an earlier one. Ended application sessions count too.
    const bool joined =
        query(db, "SELECT OID FROM sessaoaplicativo WHERE RSESSAODEUSO = ?", std::span(&usage, 1))
            .size() > 1;
    notice(page, app + " iniciado na estação " + typed.station + ": sessão do aplicativo " +
                     std::to_string(oid) + ", na sessão de uso " + usage.text() +
                     (joined ? ", que já estava aberta." : "."));
  } else {
    notice(page, app + " entrou na sessão de uso " + std::to_string(oid) +
                     ", já aberta na estação " + typed.station +
                     " por outro aplicativo; nenhuma sessão de aplicativo nova foi registrada.");
  }
  return true;
}

// True means a notice was left and the caller redirects; false means the refusal is already
// written on the page. A session that had already ended counts as true, without a call to the
// library.
bool end(host::PageRequest& page, CConn& db, Object& base) {
  auto& out = *page.response();
  auto oid = whole(page.request()->Form("oid"));
  std::vector<Row> found;
  // A missing or non-numeric oid leaves found empty and gets the same refusal as an unknown
  // number. Past that check oid therefore holds a value.
  if (oid) {
    Variant id(*oid);
    found = query(db,
                  "SELECT sa.TERMINO, i.NOME, sa.ESTACAO, sa.RSESSAODEUSO FROM sessaoaplicativo sa "
                  "LEFT JOIN item i ON i.OID = sa.RAPLICATIVO WHERE sa.OID = ?",
                  std::span(&id, 1));
  }
  if (found.empty()) {
    out.Write("<p class=\"erro\" role=\"alert\">Sessão de aplicativo desconhecida.</p>\n");
    return false;
  }
  const Row& r = found[0];
  const std::string which = "A sessão do aplicativo " + std::to_string(*oid) + " (" + r[1].text() +
                            ", estação " + r[2].text() + ")";
  if (!r[0].is_null()) {
    notice(page, which + " já estava encerrada.");
    return true;
  }
  const std::int32_t usage = r[3].to_long();
  // Must be read before Finalizar_Sessao_Uso, which may close the usage session too. Afterwards,
  // closed just now and closed long ago would look the same.
  const bool was_open = usage_open(db, usage);
  CallArgs args{Variant(*oid)};
  if (!invoke(base, "Finalizar_Sessao_Uso", MemberKind::Method, args).to_bool()) {
    out.Write("<p class=\"erro\" role=\"alert\">" + h(which) +
              " não foi encerrada: " + h(get(base, "LastError").text()) + "</p>\n");
    return false;
  }
  const std::string u = "a sessão de uso " + std::to_string(usage);
  // Open before and not after: it ended with the application. Open both times: it continues. Not
  // open before: it had already ended, and the second query is not run.
  std::string told = which + " foi encerrada; " +
                     (was_open && !usage_open(db, usage) ? u + " foi encerrada com ela"
                      : was_open                         ? u + " continua aberta"
                                                         : u + " já estava encerrada");
  // The applications of that usage session whose own sessions stay open.
  Variant in(usage);
  // Runs after the call, so the session just ended has its TERMINO and is not listed. Each
  // remaining one adds a clause starting with "; ", and the full stop comes last.
  for (const Row& other : query(db,
                                "SELECT i.NOME FROM sessaoaplicativo sa "
                                "LEFT JOIN item i ON i.OID = sa.RAPLICATIVO "
                                "WHERE sa.RSESSAODEUSO = ? AND sa.TERMINO IS NULL ORDER BY sa.OID",
                                std::span(&in, 1)))
    told += "; " + other[0].text() + " continua com a sua sessão de aplicativo aberta";
  notice(page, told + ".");
  return true;
}

std::string when(const Variant& v) {
  return v.is_null() ? "" : h(v.text());
}

void sessions_page(host::PageRequest& page) {
  const std::string path = "/sessoes", title = "Sessões de uso";
  auto& out = *page.response();
  Ref<CConn> db = open_database(page);
  // finish() still runs, so that the error block written by open_database() appears inside the
  // site's layout.
  if (!db) return finish(page, path, title);
  const std::int32_t user = signed_in_user(page, *db);
  Variant app_class(kApplicationClass);
  // Read before the action is handled, because start() checks the posted application against the
  // same rows that the form offers.
  const auto apps = query(*db, "SELECT OID, NOME FROM item_r WHERE CID = ? ORDER BY NOME",
                          std::span(&app_class, 1));

  Typed typed;
  const std::string action = page.request()->Form("acao");
  if (!action.empty()) {
    Ref<Object> base = data_object(page, "Tessela.CBase", db);
    bool done = false;
    // Only starting needs a chosen user; ending a session works without one.
    if (action == "iniciar" && user != 0)
      done = start(page, *db, *base, user, apps, typed);
    else if (action == "iniciar")
      out.Write("<p class=\"erro\" role=\"alert\">Escolha um usuário antes de iniciar.</p>\n");
    else if (action == "encerrar")
      done = end(page, *db, *base);
    else
      out.Write("<p class=\"erro\" role=\"alert\">Operação desconhecida.</p>\n");
    // Redirecting after a success keeps a reload from repeating the post, and the notice shows on
    // the page then loaded. A refusal goes on below, with its message above the form.
    if (done) return out.Redirect(path);
  }

  if (user == 0) {
    ask_for_user(page, *db, "para iniciar um aplicativo em nome dele", path);
  } else {
    out.Write(
        "<form method=\"post\" action=\"/sessoes\" class=\"nova-sessao\">"
        "<input type=\"hidden\" name=\"acao\" value=\"iniciar\">"
        "<label>Estação <input name=\"estacao\" value=\"" +
        h(typed.station) +
        "\" required maxlength=\"100\"></label> "
        "<label>Aplicativo <select name=\"aplicativo\">" +
        options(apps, typed.app) + "</select></label> <button>Iniciar</button></form>\n");
  }
  out.Write(
      "<p>Um aplicativo iniciado numa estação onde outro aplicativo já tem a sessão de uso "
      "aberta entra nela; encerrar um aplicativo encerra também a sua sessão de uso.</p>\n");

  // Read after any action, so a refused post also shows the current state. The inner join drops
  // application sessions without a usage session; the left joins keep those whose application or
  // user has no item row, with a null name.
  const auto rows =
      query(*db,
            "SELECT TOP 20 sa.OID, i.NOME, sa.ESTACAO, u.NOME, sa.INICIO, sa.TERMINO, "
            "su.OID, su.SITUACAO, su.TERMINO FROM sessaoaplicativo sa "
            "INNER JOIN sessaodeuso su ON su.OID = sa.RSESSAODEUSO "
            "LEFT JOIN item i ON i.OID = sa.RAPLICATIVO "
            "LEFT JOIN item u ON u.OID = sa.RUSUARIO "
            "ORDER BY sa.OID DESC");
  out.Write(
      "<div class=\"rolagem\" tabindex=\"0\" role=\"region\" aria-label=\"Sessões de "
      "aplicativo\"><table class=\"lista\" id=\"sessoes\"><caption>Sessões de "
      "aplicativo mais recentes</caption><thead><tr><th>Sessão do aplicativo</th>"
      "<th>Aplicativo</th><th>Estação</th><th>Usuário</th><th>Início</th><th>Término</th>"
      "<th>Sessão de uso</th><th>Situação da sessão de uso</th><th>Ação</th></tr></thead>"
      "<tbody>\n");
  for (const Row& r : rows) {
    const std::string oid = r[0].text();
    // Judged by the application session's own TERMINO (r[5]), not the usage session's (r[8]), so
    // "em uso" can stand beside a usage session that has ended.
    const bool open = r[5].is_null();
    out.Write("<tr data-oid=\"" + oid + "\"><td data-rotulo=\"Sessão do aplicativo\">" + oid +
              "</td><td data-rotulo=\"Aplicativo\">" + h(r[1].text()) +
              "</td><td data-rotulo=\"Estação\">" + h(r[2].text()) +
              "</td><td data-rotulo=\"Usuário\">" + h(r[3].text()) +
              "</td><td data-rotulo=\"Início\">" + when(r[4]) +
              "</td><td data-rotulo=\"Término\">" + (open ? "em uso" : when(r[5])) +
              "</td><td data-rotulo=\"Sessão de uso\">" + r[6].text() +
              "</td><td data-rotulo=\"Situação da sessão de uso\" class=\"situacao\">" +
              h(situation(r[7], r[8])) + "</td><td data-rotulo=\"Ação\">");
    // A page left open may still offer the button for a session that has ended since; end()
    // answers that with a notice.
    if (open)
      out.Write(
          "<form method=\"post\" action=\"/sessoes\"><input type=\"hidden\" name=\"acao\" "
          "value=\"encerrar\"><input type=\"hidden\" name=\"oid\" value=\"" +
          oid + "\"><button aria-label=\"Encerrar a sessão do aplicativo " + oid +
          "\">Encerrar</button></form>");
    else
      out.Write("Encerrada");
    out.Write("</td></tr>\n");
  }
  // The colspan matches the nine headings and must change with them. A failed query also leaves
  // rows empty and so shows this line.
  if (rows.empty()) out.Write("<tr><td colspan=\"9\">Nenhuma sessão registrada.</td></tr>\n");
  out.Write("</tbody></table></div>\n");
  finish(page, path, title);
}

const SitePage kPage("/sessoes", "Sessões de uso", 50, sessions_page);

}  // namespace
}  // namespace tessela::tool::site
