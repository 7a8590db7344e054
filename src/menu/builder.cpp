// The script builder: Montar_Menu writes the arrays of one menu, Montar_Menu_Opcao those of
// the sub-menus below an option, one level per call.
#include <algorithm>
#include <cmath>
#include <optional>

#include "menu/menu.h"
#include "recordset/providers/provider.h"

namespace tessela {

namespace {
const std::string kCrLf = "\r\n";
const std::string kClosing = "]\r\n\r\n";

std::string blanks(int n) {
  return std::string(static_cast<std::size_t>(n), ' ');
}
std::string quoted(const std::string& s) {
  return "\"" + script_string(s) + "\"";
}
std::string num(std::int32_t n) {
  return std::to_string(n);
}

// A variant value as the script reads it: a text unchanged, an empty value as nothing, a
// number with a decimal point (the regional comma would split one array element into two).
std::string script_value(const Variant& v) {
  if (v.type() != VarType::Double) return v.text();
  const double d = v.to_double();
  // Infinity has to be spelt as the script language names it, so it never reaches format_double.
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  std::string s = format_double(d);
  // With a regional comma, one half arrives here as 0,5 and goes out as 0.5.
  std::replace(s.begin(), s.end(), ',', '.');
  return s;
}

// The entry's trailing numbers: two constants and the has-sub-options flag.
std::string entry_tail(const std::string& link, bool has_sub) {
  return "," + quoted(link) + ",1,0," + (has_sub ? "1" : "0") + "]";
}

// The next entry number of an array; the counter is 16-bit.
std::int16_t next_number(std::int16_t n) {
  // 32766 gives 32767, the last number available; one more throws, because the cast would
  // otherwise wrap to a negative number.
  if (n == INT16_MAX) throw Failure::Overflow();
  return static_cast<std::int16_t>(n + 1);
}
}  // namespace

// A row without a list, or OIDFuncionario at 0, passes with no check. Otherwise each call queries
// the database again and leaves its own statement in LastSQL.
bool Menu::allowed(rs::Recordset& row) {
  const Variant& list = row.Value("rListadeObjetos");
  if (list.is_null() || OIDFuncionario == 0) return true;
  return AcessoListadeObjetos(OIDFuncionario, list.to_long()).to_integer() == 1;
}

// Opens the array and writes its first element, the menu's parameters. The script can tell them
// apart by position alone, the names being mere comments, so no line may be moved or dropped.
std::string Menu::menu_header(const std::string& name) const {
  std::string h;
  h += "HM_NovaPagina=" + quoted(MENU_TARGET) + ";" + kCrLf;
  h += name + " = [" + kCrLf;
  h += "[" + num(MENU_width) + "," + blanks(26) + "// menu_width" + kCrLf;
  h += num(MENU_left_position) + ", // left_position" + kCrLf;
  h += num(MENU_top_position) + "," + blanks(28) + "// top_position" + kCrLf;
  h += quoted(MENU_font_color) + "," + blanks(25) + "// font_color" + kCrLf;
  h += quoted(MENU_mouseover_font_color) + "," + blanks(22) + "// mouseover_font_color" + kCrLf;
  h += quoted(MENU_background_color) + "," + blanks(22) + "// background_color" + kCrLf;
  h += quoted(MENU_mouseover_background_color) + "," + blanks(23) +
       "// mouseover_background_color" + kCrLf;
  h += quoted(MENU_border_color) + "," + blanks(24) + "// border_color" + kCrLf;
  h += quoted(MENU_separator_color) + "," + blanks(23) + "// separator_color" + kCrLf;
  h += num(MENU_top_is_permanent) + "," + blanks(29) + "// top_is_permanent" + kCrLf;
  h += num(MENU_top_is_horizontal) + "," + blanks(29) + "// top_is_horizontal" + kCrLf;
  h += num(MENU_tree_is_horizontal) + "," + blanks(29) + "// tree_is_horizontal" + kCrLf;
  h += num(MENU_position_under) + "," + blanks(29) + "// position_under" + kCrLf;
  h += num(MENU_top_more_images_visible) + "," + blanks(29) + "// top_more_images_visible" + kCrLf;
  h +=
      num(MENU_tree_more_images_visible) + "," + blanks(29) + "// tree_more_images_visible" + kCrLf;
  h += quoted(script_value(MENU_evaluate_upon_tree_show)) + "," + blanks(24) +
       "// evaluate_upon_tree_show" + kCrLf;
  h += quoted(script_value(MENU_evaluate_upon_tree_hide)) + "," + blanks(24) +
       "// evaluate_upon_tree_hide" + kCrLf;
  // From here on the values go out without quotes, as script expressions. An empty one leaves an
  // empty slot between two commas, so the later values keep their positions.
  h += script_value(MENU_right_to_left) + "," + blanks(30) + "// right_to_left" + kCrLf;
  h += script_value(MENU_display_on_click) + "," + blanks(26) + "// display_on_click" + kCrLf;
  h += MENU_top_is_variable_width + "," + blanks(26) + "// top_is_variable_width" + kCrLf;
  h += MENU_tree_is_variable_width + "," + blanks(30) + "// tree_is_variable_width" + kCrLf;
  h += "]," + blanks(25) + "// display_on_click" + kCrLf;
  return h;
}

// Goes over one recordset twice: first for the menu's own array, then for the arrays below each
// entry. The header waits for the first allowed entry, so a menu with none gets no array. A
// failure is reported, not returned to the caller, and nothing already written is taken back.
void Menu::Montar_Menu(std::int32_t IDMenu, std::int16_t Numero) {
  try {
    // One operation for the whole menu: its queries read one state of the database, the
    // schema's version checked once.
    std::optional<rs::ProviderConnection::Operation> operation;
    // Stays empty when the connection is not open. Otherwise the operation lasts until the try
    // block is left, so it has ended before the handler reports a failure.
    if (oConn && oConn->conex && oConn->conex->State() == rs::adStateOpen)
      operation.emplace(oConn->conex->provider());
    Usar_Response();
    const std::string name = "HM_Array" + num(Numero);
    bool header = false;
    auto set =
        query("select id, Nome, Link, rListadeObjetos from VX_Menu where rEscopo = " + num(IDMenu) +
              " order by Ordem, id");
    while (!set->IsEOF()) {
      if (allowed(*set)) {
        if (!header) {
          write_response(menu_header(name));
          header = true;
        }
        const std::string id = num(set->Value("id").to_long());
        bool has_sub = !query("select id from VX_Menu where rEscopo = " + id)->IsEOF();
        write_response("[\"&nbsp; " + script_string(script_value(set->Value("Nome"))) +
                       " &nbsp;|\"" + entry_tail(script_value(set->Value("Link")), has_sub));
      }
      set->MoveNext();
      // The comma is decided by the row that follows, and may be written after a refused row. With
      // A allowed, B refused and C allowed, nothing follows A, and the step past B writes the
      // comma before C. Until the header is out there is no entry to separate.
      if (!set->IsEOF() && allowed(*set) && header) write_response(",");
      write_response(kCrLf);
    }
    if (header) {
      write_response(kClosing);
      std::int16_t counter = 0;
      const Path path{IDMenu};
      // Runs only once the array is closed, because each sub-menu is an assignment of its own. The
      // rows are read again from the start, so the cursor must be able to move back.
      for (set->MoveFirst(); !set->IsEOF(); set->MoveNext()) {
        // Refused rows take no number, which keeps the suffix equal to the entry's place in the
        // array: with A refused and B and C allowed, B gets _1 and C gets _2.
        if (!allowed(*set)) continue;
        counter = next_number(counter);
        Montar_Menu_Opcao(set->Value("id").to_long(), name + "_" + num(counter), path);
      }
    }
    set->Close();
  } catch (...) {
    report("Tessela.Menu.Montar_Menu", current_failure());
  }
}

// Writes the array of the options below id, then calls itself for each allowed one; an option with
// no children writes nothing and ends the recursion. The path holds the ids above id, not id
// itself. Each level catches its own failures and keeps its recordset open while the levels below
// it run.
void Menu::Montar_Menu_Opcao(std::int32_t id, const std::string& name, const Path& path) {
  try {
    guard_path(path, id);
    auto set = query("select id,nome,link,rListadeObjetos from VX_Menu where rEscopo=" + num(id) +
                     " order by Ordem,id");
    if (set->IsEOF()) {
      set->Close();
      return;
    }
    bool header = false;
    while (!set->IsEOF()) {
      if (allowed(*set)) {
        if (!header) {
          // The empty first element stands where Montar_Menu puts the parameters, so entries start
          // at index 1 in both kinds of array.
          write_response(name + " = [" + kCrLf + "[]," + kCrLf);
          header = true;
        }
        const std::string link = script_value(set->Value("link"));
        const std::string sub = num(set->Value("id").to_long());
        bool has_sub = !query("select id from VX_Menu where rEscopo = " + sub)->IsEOF();
        write_response("[" + quoted(script_value(set->Value("nome"))) + entry_tail(link, has_sub));
      }
      set->MoveNext();
      if (!set->IsEOF() && allowed(*set) && header) write_response(",");
      write_response(kCrLf);
    }
    if (header) {
      write_response(kClosing);
      std::int16_t counter = 0;
      Path below = path;
      below.push_back(id);
      for (set->MoveFirst(); !set->IsEOF(); set->MoveNext()) {
        if (!allowed(*set)) continue;
        counter = next_number(counter);
        Montar_Menu_Opcao(set->Value("id").to_long(), name + "_" + num(counter), below);
      }
    }
    set->Close();
  } catch (...) {
    report("Tessela.Menu.Montar_Menu_Opcao", current_failure());
  }
}

}  // namespace tessela
