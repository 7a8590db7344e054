/*
 * Holds what the site's pages share: their registry, text escaping, the common layout, and the
 * database and user helpers. SitePage objects add themselves to the registry, and site_pages sorts
 * it once for the navigation and the engine. A page writes its content to the response, then calls
 * finish to wrap it. The session carries state between requests: usuario and usuario_nome for the
 * chosen user, aviso for a message waiting to be shown.
 */
#include <algorithm>
#include <charconv>

#include "component/dispatch.h"
#include "core/failure.h"
#include "tools/site_pages.h"

namespace tessela::tool::site {

namespace {
// A static inside a function is built on first use. SitePage objects in other source files
// register during static initialisation, whose order between files is not defined, so a plain
// global might not exist yet.
std::vector<PageInfo>& registry() {
  static std::vector<PageInfo> pages;
  return pages;
}
}  // namespace

SitePage::SitePage(const char* path, const char* title, int order, PageFn fn) {
  registry().push_back({path, title, order, fn});
}

const std::vector<PageInfo>& site_pages() {
  // Every page has registered by the first call (they register at static initialisation).
  static const std::vector<PageInfo> sorted = [] {
    std::vector<PageInfo> pages = registry();
    // Stable, so pages with the same order number stay in the order they registered.
    std::stable_sort(pages.begin(), pages.end(),
                     [](const PageInfo& a, const PageInfo& b) { return a.order < b.order; });
    return pages;
  }();
  return sorted;
}

std::string h(std::string_view text) {
  return host::html_escape(text);
}

// For text placed inside a quoted JavaScript string. Quotes and backslashes are escaped so the
// value cannot end the string, line breaks because a quoted string may not contain them, and the
// less-than sign so that a closing script tag in the value does not end the script element.
std::string js_quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '<':
        out += "\\x3c";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Meant as a page's last step, since it replaces the whole body with the composed document. path
// marks the current navigation entry and is where the user link returns to; head is inserted
// unescaped.
void finish(host::PageRequest& page, const std::string& path, const std::string& title,
            const std::string& head) {
  auto& out = *page.response();
  // The layout is composed in one text, around what the page wrote, and written back at once.
  std::string text;
  text.reserve(out.body().size() + 2048);
  text +=
      "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>";
  text += h(title);
  text +=
      " - Tessela</title>"
      "<link rel=\"stylesheet\" href=\"/site.css\">";
  text += head;
  text +=
      "</head>\n<body>\n"
      "<header class=\"topo\"><a class=\"marca\" href=\"/\">Tessela</a>"
      "<nav aria-label=\"Páginas do site\">";
  for (const auto& p : site_pages()) {
    if (p.title.empty()) continue;
    text += "<a href=\"" + p.path + "\"";
    if (p.path == path) text += " class=\"atual\" aria-current=\"page\"";
    text += ">" + h(p.title) + "</a>";
  }
  // Who is signed in, the same on every page: the name kept in the session, and the way to
  // change it (back to this page afterwards).
  Variant who = page.session()->Value("usuario_nome");
  const std::string back = path.empty() ? "/" : path;
  text += "</nav><p class=\"usuario\">Usuário: ";
  text += who.is_empty() ? std::string("<b>nenhum</b>") : "<b>" + h(who.text()) + "</b>";
  text += " <a href=\"/usuario?volta=" + host::url_encode(back) + "\">";
  text += who.is_empty() ? "escolher" : "trocar";
  text +=
      "</a></p></header>\n"
      "<main>\n<h1>";
  text += h(title) + "</h1>\n";
  Variant told = page.session()->Value("aviso");
  if (!told.is_empty()) {
    text += "<p class=\"aviso\" role=\"status\">" + h(told.text()) + "</p>\n";
    // Emptied once shown, so the message appears on one page only. A notice set before a redirect
    // waits here for the next page that calls finish.
    page.session()->SetValue("aviso", Variant());
  }
  // Inserted unescaped because it is already HTML; pages must pass their own values through h.
  text += out.body();
  text +=
      "</main>\n<footer>Site de demonstração da biblioteca Tessela.</footer>\n"
      "</body></html>\n";
  out.Clear();
  out.Write(text);
}

void notice(host::PageRequest& page, const std::string& text) {
  page.session()->SetValue("aviso", Variant(text));
}

// On failure the error paragraph is already in the response and the result is null, so a caller
// must test it before use and still call finish.
Ref<CConn> open_database(host::PageRequest& page) {
  Ref<CConn> conn = ref_cast<CConn>(page.CreateObject("Tessela.CConn"));
  conn->ConfigureConn(true);
  if (conn->OpenConn()) return conn;
  page.response()->Write("<p class=\"erro\">Não foi possível abrir o banco de dados.</p>");
  return {};
}

Ref<Object> data_object(host::PageRequest& page, const char* name, const Ref<CConn>& conn) {
  Ref<Object> o = page.CreateObject(name);
  put(*o, "oConn", Variant(conn));
  return o;
}

// Copies the whole result into memory and closes the recordset. A null recordset gives the same
// empty vector as a query without rows, so callers cannot tell the two apart.
std::vector<Row> query(CConn& conn, std::string sql, std::span<const Variant> params) {
  std::vector<Row> rows;
  Ref<rs::Recordset> set = conn.RunSQL(sql, 3, 1, 2, 0, 1, 10, params);
  if (!set) return rows;
  const int n = set->FieldCount();
  while (!set->IsEOF()) {
    Row row;
    for (int i = 0; i < n; ++i) row.push_back(set->Value(i));
    rows.push_back(std::move(row));
    set->MoveNext();
  }
  set->Close();
  return rows;
}

std::vector<DemoUser> demo_users(CConn& conn) {
  std::vector<DemoUser> users;
  for (const Row& r : query(conn,
                            "SELECT u.OID, i.NOME FROM usuario u "
                            "INNER JOIN item i ON i.OID = u.OID ORDER BY u.OID"))
    users.push_back({r[0].to_long(), r[1].text()});
  return users;
}

// Returns the chosen oid only while demo_users still lists it, otherwise 0 for nobody.
std::int32_t signed_in_user(host::PageRequest& page, CConn& conn) {
  Variant chosen = page.session()->Value("usuario");
  if (chosen.is_empty()) return 0;
  for (const auto& u : demo_users(conn))
    if (chosen.to_long() == u.oid) return u.oid;
  // A user no longer in the database is no longer signed in.
  page.session()->SetValue("usuario", Variant());
  page.session()->SetValue("usuario_nome", Variant());
  return 0;
}

std::string user_chooser(const std::vector<DemoUser>& users, std::int32_t current,
                         const std::string& back) {
  std::string out =
      "<form method=\"post\" action=\"/usuario\" class=\"usuarios\">"
      "<input type=\"hidden\" name=\"volta\" value=\"" +
      h(back) + "\"><span>Entrar como:</span>";
  for (const auto& u : users)
    out += "<button name=\"usuario\" value=\"" + std::to_string(u.oid) + "\"" +
           (u.oid == current ? " class=\"atual\" aria-pressed=\"true\"" : "") + ">" + h(u.name) +
           "</button>";
  return out + "</form>\n";
}

void ask_for_user(host::PageRequest& page, CConn& conn, const std::string& what,
                  const std::string& back) {
  page.response()->Write("<div class=\"pede-usuario\"><p>Nenhum usuário escolhido: escolha um " +
                         h(what) + ".</p>" + user_chooser(demo_users(conn), 0, back) + "</div>\n");
}

// Column 0 is the value and column 1 the label. A selected value found in no row, such as 0 for no
// choice, leaves every option unmarked.
std::string options(const std::vector<Row>& rows, std::int32_t selected) {
  std::string out;
  for (const Row& r : rows) {
    std::int32_t v = r[0].to_long();
    out += "<option value=\"" + std::to_string(v) + "\"" + (v == selected ? " selected" : "") +
           ">" + h(r[1].text()) + "</option>";
  }
  return out;
}

std::string trimmed(std::string text) {
  text.erase(0, text.find_first_not_of(" \t\r\n"));
  // For blank text the line above has erased everything; the search then gives npos, and npos + 1
  // wraps to 0, which is a valid position in an empty string.
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  return text;
}

// Outer spaces are dropped and the rest must be one number that fits 32 bits: " 42 " gives 42 and
// "-5" gives -5, while "4x", "+4", empty text and "3000000000" give nothing.
std::optional<std::int32_t> whole(const std::string& text) {
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace tessela::tool::site
