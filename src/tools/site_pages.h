// The sample site's pages and what they share: each page file registers its pages by path
// (a SitePage at static initialisation), `tessela site` adds them all to its page engine.
// Pages reach the library as a web page would: objects created by class name for the
// request, members called by name.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "conn/cconn.h"
#include "host/intrinsics.h"

namespace tessela::tool::site {

using PageFn = void (*)(host::PageRequest& page);

// Registers a page; a non-empty title puts it in the site's navigation bar, in
// registration order of the files' `order` (lower first).
struct SitePage {
  SitePage(const char* path, const char* title, int order, PageFn fn);
};
struct PageInfo {
  std::string path, title;
  int order;
  PageFn fn;
};
// Every registered page, sorted by order.
const std::vector<PageInfo>& site_pages();

// HTML text and attribute escaping.
std::string h(std::string_view text);
// The text as the body of a single-quoted script string: backslash, quotes and line breaks
// escaped, and "<" too, so that the text can never close the script element.
std::string js_quoted(std::string_view text);

// Puts what the page has written so far (error blocks of the library included) into the
// site's layout: the head (title, style sheet, `head` added as it is), the navigation bar
// (`path`, the page's own, marked in it), who is signed in, the notice left by the previous
// page (see notice()), the text, the footer. Call it last.
void finish(host::PageRequest& page, const std::string& path, const std::string& title,
            const std::string& head = "");
// Keeps a short text in the visitor's session for the next page that calls finish().
void notice(host::PageRequest& page, const std::string& text);

// A CConn created for this request, configured from the Application's "dataconn_" values
// and opened; none when it cannot open (its error block and a short text are then on the
// page, which should end there).
Ref<CConn> open_database(host::PageRequest& page);
// An object of class `name` (Tessela.CBase, Tessela.Menu) created for this request, with
// `conn` as its oConn.
Ref<Object> data_object(host::PageRequest& page, const char* name, const Ref<CConn>& conn);

// The rows of a query run through RunSQL (values bound to ? markers); empty when RunSQL
// reported a failure (its error block is then on the page).
using Row = std::vector<Variant>;
std::vector<Row> query(CConn& conn, std::string sql, std::span<const Variant> params = {});

// The demo users, as (oid, name), and the one the visitor chose on the user page (kept in
// the session); 0 while none is chosen. There is no password: it is a demonstration.
struct DemoUser {
  std::int32_t oid;
  std::string name;
};
std::vector<DemoUser> demo_users(CConn& conn);
std::int32_t signed_in_user(host::PageRequest& page, CConn& conn);
// The form that chooses the user (one button each), back to `back` afterwards.
std::string user_chooser(const std::vector<DemoUser>& users, std::int32_t current,
                         const std::string& back);
// For a page that needs a user while none is chosen: says what for, with the chooser.
void ask_for_user(host::PageRequest& page, CConn& conn, const std::string& what,
                  const std::string& back);

// The site's 404 and 500 pages (see host::ErrorPageHandler).
void error_answer(host::PageRequest& page, int status, const std::string& detail);
// The Application value naming where the event log goes, as the visitor should read it.
constexpr const char* kEventLogValue = "site_registro_de_eventos";

// <option> elements for (value, label) rows, the one whose value is `selected` marked.
std::string options(const std::vector<Row>& rows, std::int32_t selected);

// The text without the blanks (spaces, tabs, line breaks) at its ends.
std::string trimmed(std::string text);

// A whole number from a form or query value; none when it is not one.
std::optional<std::int32_t> whole(const std::string& text);

}  // namespace tessela::tool::site
