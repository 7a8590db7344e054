/*
 * Runs the menu's SQL, keeps walks over the option tree finite, escapes text for the generated
 * script and publishes the class to callers by member name. The access checks and the script
 * builder both rest on it: they fetch rows through query(), which notes each statement in LastSQL,
 * and their handlers pass failures to report(), which sends that statement along. Walks up or down
 * the tree call guard_path() before each step and add the id to the path afterwards. Calls by name
 * go through one table shared by all Menu objects, which converts the arguments before calling the
 * method.
 */
#include "menu/menu.h"

#include "component/registry.h"
#include "core/text.h"

namespace tessela {

namespace {
const ClassRegistrar<Menu> kRegistrar("Tessela.Menu");

// The most ids a path may hold before another step is refused. A walk that starts with an empty
// path, as AcessoTotalOpcao does, can visit 64 options; one that starts with an id already in it,
// as Montar_Menu does, can go 63 further.
constexpr std::size_t kMaxDepth = 64;

// The public interface, in the order callers see it listed.
const char* const kInterfaceOrder[] = {"oConn",
                                       "LastError",
                                       "LastSQL",
                                       "Response",
                                       "MENU_TARGET",
                                       "MENU_width",
                                       "MENU_left_position",
                                       "MENU_top_position",
                                       "MENU_font_color",
                                       "MENU_mouseover_font_color",
                                       "MENU_background_color",
                                       "MENU_mouseover_background_color",
                                       "MENU_border_color",
                                       "MENU_separator_color",
                                       "MENU_top_is_permanent",
                                       "MENU_top_is_horizontal",
                                       "MENU_tree_is_horizontal",
                                       "MENU_position_under",
                                       "MENU_top_more_images_visible",
                                       "MENU_tree_more_images_visible",
                                       "MENU_top_is_variable_width",
                                       "MENU_tree_is_variable_width",
                                       "MENU_evaluate_upon_tree_show",
                                       "MENU_evaluate_upon_tree_hide",
                                       "MENU_right_to_left",
                                       "MENU_display_on_click",
                                       "OIDFuncionario",
                                       "IsWeb",
                                       "Alterar_Opcao",
                                       "Cadastrar_Opcao",
                                       "Excluir_Opcao",
                                       "Montar_Menu",
                                       "AcessoOpcao",
                                       "AcessoTotalOpcao",
                                       "Usar_Response",
                                       "Tratar_Erro",
                                       "Ordena_Opcoes"};
}  // namespace

Menu::Menu() : oConn(make<CConn>()) {}

// Lets go of the connection before the other members are destroyed.
Menu::~Menu() {
  oConn.reset();
}

// Never returns an empty reference, so callers use the result without testing it. The text is
// stored before the connection is checked, so that even a missing connection is reported with the
// statement that was wanted.
Ref<rs::Recordset> Menu::query(std::string text, int cursor_type, int lock_type) {
  LastSQL = std::move(text);
  if (!oConn) throw Failure::NoObject();
  auto set = oConn->RunSQL(LastSQL, cursor_type, lock_type);
  if (!set) throw Failure::NoObject();
  return set;
}

// Executes on the underlying connection and hands back no recordset. With set_last_sql false,
// LastSQL keeps the earlier statement, and a failure here is then reported with that one.
void Menu::direct(const std::string& text, bool set_last_sql) {
  if (set_last_sql) LastSQL = text;
  if (!oConn || !oConn->conex) throw Failure::NoObject();
  oConn->conex->Execute(text);
}

// Expects a path that does not yet contain id. The cycle test comes first, so an id repeated at
// the depth limit is reported as a cycle and not as too deep.
void Menu::guard_path(const Path& path, std::int32_t id) {
  for (std::int32_t seen : path) {
    if (seen == id) {
      throw Failure::Own("Opção de MENU: " + std::to_string(id) +
                         " repetida no mesmo ramo da árvore (ciclo em rEscopo)!");
    }
  }
  if (path.size() >= kMaxDepth) {
    throw Failure::Own("Opção de MENU: " + std::to_string(id) + " além de " +
                       std::to_string(kMaxDepth) + " níveis da árvore!");
  }
}

// Throws if placing id under parent would close a loop, by climbing from parent to the root with
// id already on the path. With id 5, parent 9, and 9 itself under 5, the climb passes 9, meets 5
// and throws. A parent equal to id fails at the first step.
void Menu::guard_parent(std::int32_t id, std::int32_t parent) {
  Path path{id};
  for (Variant above(parent); !above.is_null();) {
    const std::int32_t at = above.to_long();
    guard_path(path, at);
    path.push_back(at);
    auto set = query("select rEscopo from VX_Menu where id = " + std::to_string(at));
    // An id without a row ends the climb just as a null parent does. The value is held in a
    // Variant of its own, so it can be used after the recordset is closed.
    above = set->IsEOF() ? Variant::null() : set->Value("rEscopo");
    set->Close();
  }
}

// LastSQL is the latest statement noted, which need not be the cause: a failure raised between
// queries is reported with the one before it.
void Menu::report(const char* label, const Failure& f) {
  Tratar_Erro(LastSQL, label, f.number(), f.description(), IsWeb);
}

// Escapes text for a literal in double quotes. Single quotes pass unchanged, so the result must
// not be placed between single quotes.
std::string script_string(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '<':
        // HTML looks for a closing script tag even inside a string literal, so a backslash splits
        // the pair. The script reads the escaped slash or exclamation mark as the plain character,
        // so the text it sees is unchanged.
        out += (i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '!')) ? "<\\" : "<";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The table is built on the first call and kept for the life of the program. The accessors hold
// member pointers and receive the object on each call, so no state of a single Menu gets into it.
const DispatchTable* Menu::dispatch() const {
  static const DispatchTable table = [] {
    DispatchTable all("Tessela.Menu");
    TableBuilder<Menu> b(all);
    b.prop(
        "oConn", VarType::Object, [](Menu& o) { return Variant(o.oConn); },
        [](Menu& o, const Variant& v) { o.oConn = conn_from_variant(v); });
    add_shared_members(b, SharedMembers{.usar_all = false, .response_property = true});
    auto text_prop = [&](const char* name, std::string Menu::*m) {
      b.prop(
          name, VarType::String, [m](Menu& o) { return Variant(o.*m); },
          [m](Menu& o, const Variant& v) { o.*m = v.to_string(); });
    };
    auto int_prop = [&](const char* name, std::int16_t Menu::*m) {
      b.prop(
          name, VarType::Integer, [m](Menu& o) { return Variant(o.*m); },
          [m](Menu& o, const Variant& v) { o.*m = v.to_integer(); });
    };
    auto any_prop = [&](const char* name, Variant Menu::*m) {
      b.prop(
          name, VarType::Any, [m](Menu& o) { return o.*m; },
          [m](Menu& o, const Variant& v) {
            // The value keeps the type it was given, and the builder later writes it as text, so
            // objects and arrays are turned away at assignment.
            if (v.type() == VarType::Object || v.type() == VarType::Array)
              throw Failure::TypeMismatch();
            o.*m = v;
          });
    };
    text_prop("MENU_TARGET", &Menu::MENU_TARGET);
    int_prop("MENU_width", &Menu::MENU_width);
    int_prop("MENU_left_position", &Menu::MENU_left_position);
    int_prop("MENU_top_position", &Menu::MENU_top_position);
    text_prop("MENU_font_color", &Menu::MENU_font_color);
    text_prop("MENU_mouseover_font_color", &Menu::MENU_mouseover_font_color);
    text_prop("MENU_background_color", &Menu::MENU_background_color);
    text_prop("MENU_mouseover_background_color", &Menu::MENU_mouseover_background_color);
    text_prop("MENU_border_color", &Menu::MENU_border_color);
    text_prop("MENU_separator_color", &Menu::MENU_separator_color);
    int_prop("MENU_top_is_permanent", &Menu::MENU_top_is_permanent);
    int_prop("MENU_top_is_horizontal", &Menu::MENU_top_is_horizontal);
    int_prop("MENU_tree_is_horizontal", &Menu::MENU_tree_is_horizontal);
    int_prop("MENU_position_under", &Menu::MENU_position_under);
    int_prop("MENU_top_more_images_visible", &Menu::MENU_top_more_images_visible);
    int_prop("MENU_tree_more_images_visible", &Menu::MENU_tree_more_images_visible);
    text_prop("MENU_top_is_variable_width", &Menu::MENU_top_is_variable_width);
    text_prop("MENU_tree_is_variable_width", &Menu::MENU_tree_is_variable_width);
    any_prop("MENU_evaluate_upon_tree_show", &Menu::MENU_evaluate_upon_tree_show);
    any_prop("MENU_evaluate_upon_tree_hide", &Menu::MENU_evaluate_upon_tree_hide);
    any_prop("MENU_right_to_left", &Menu::MENU_right_to_left);
    any_prop("MENU_display_on_click", &Menu::MENU_display_on_click);
    b.prop(
        "OIDFuncionario", VarType::Long, [](Menu& o) { return Variant(o.OIDFuncionario); },
        [](Menu& o, const Variant& v) { o.OIDFuncionario = v.to_long(); });

    b.method("Alterar_Opcao",
             {in("IDOpcao", VarType::Long), in("Nome", VarType::String),
              in("Link", VarType::String), in("rEscopo", VarType::Long),
              in("rListadeObjetos", VarType::Any), in("Ordem", VarType::Long)},
             [](Menu& o, CallArgs& a) {
               // The object list is passed on as a Variant, not converted like the other
               // arguments, so a null can get through to the method.
               return Variant(o.Alterar_Opcao(a[0]->to_long(), a[1]->to_string(), a[2]->to_string(),
                                              a[3]->to_long(), *a[4], a[5]->to_long()));
             });
    b.method(
        "Cadastrar_Opcao",
        {in("Nome", VarType::String), in("Link", VarType::String), in("rEscopo", VarType::Long),
         in("rListadeObjetos", VarType::Any), in("Ordem", VarType::Long)},
        [](Menu& o, CallArgs& a) {
          return Variant(o.Cadastrar_Opcao(a[0]->to_string(), a[1]->to_string(), a[2]->to_long(),
                                           *a[3], a[4]->to_long()));
        });
    b.method("Excluir_Opcao", {in("IDOpcao", VarType::Long)},
             [](Menu& o, CallArgs& a) { return Variant(o.Excluir_Opcao(a[0]->to_long())); });
    b.method("Montar_Menu", {in("IDMenu", VarType::Long), in("Numero", VarType::Integer)},
             [](Menu& o, CallArgs& a) {
               o.Montar_Menu(a[0]->to_long(), a[1]->to_integer());
               return Variant();
             });
    b.method("AcessoOpcao", {in("OIDFuncionario", VarType::Long), in("IDOpcao", VarType::Long)},
             [](Menu& o, CallArgs& a) { return o.AcessoOpcao(a[0]->to_long(), a[1]->to_long()); });
    b.method(
        "AcessoTotalOpcao", {in("OIDFuncionario", VarType::Long), in("IDOpcao", VarType::Long)},
        [](Menu& o, CallArgs& a) { return o.AcessoTotalOpcao(a[0]->to_long(), a[1]->to_long()); });
    b.method("Ordena_Opcoes",
             {in("ID", VarType::Long), ref("Ordem", VarType::Integer),
              opt("Excluir", VarType::Boolean, Variant(false))},
             [](Menu& o, CallArgs& a) {
               std::int16_t ordem = a[1]->to_integer();
               // Must be created before the call and outlive it. The return expression is
               // evaluated before locals are destroyed, so ordem has its final value by the time
               // wb goes.
               WriteBack wb(a[1], ordem);
               return o.Ordena_Opcoes(a[0]->to_long(), ordem, a[2]->to_bool());
             });

    DispatchTable t("Tessela.Menu");
    // Copies the members in the listed order, matching names without regard to case. A member
    // missing from kInterfaceOrder is dropped, and a listed name with no member is skipped, both
    // silently, so a new member has to be added in both places.
    for (const char* name : kInterfaceOrder)
      for (const Member& m : all.members())
        if (text::iequals(m.name, name)) t.add(m);
    return t;
  }();
  return &table;
}

}  // namespace tessela
