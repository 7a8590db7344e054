// The access checks: whether a user may use an option, from the permissions recorded on the
// option's object list (and, for the total check, its domain list and every parent option).
#include "menu/menu.h"

namespace tessela {

namespace {
std::string num(std::int32_t n) { return std::to_string(n); }
Variant whole(int n) { return Variant(static_cast<std::int16_t>(n)); }
// A number as the Integer it converts to; any other answer (a failure text) unchanged.
Variant as_integer(const Variant& v) { return v.is_number() ? Variant(v.to_integer()) : v; }
}  // namespace

// Returns 1 for allowed, 0 for refused, or the text of a failure, so callers must compare with 1
// and not merely test for something other than 0. The result starts as 1: a list for which none of
// the user's subjects has a permission row is open.
Variant Menu::AcessoListadeObjetos(std::int32_t person, std::int32_t list) {
  try {
    Variant result = whole(1);
    std::int32_t user = 0;
    // The person is tried first as the oid of a usuario row, then as the ritem of a comunicacao
    // row, whose rendereco gives the user. A person found in neither is refused.
    auto set = query("SELECT oid FROM usuario WHERE oid=" + num(person));
    if (!set->IsEOF()) {
      user = set->Value(0).to_long();
    } else {
      set->Close();
      set = query("SELECT rendereco FROM comunicacao WHERE rtipo=1121 AND ritem=" + num(person));
      if (set->IsEOF()) return whole(0);
      user = set->Value(0).to_long();
    }
    set->Close();

    // The user's own item, the groups the user belongs to, then item 1 (everybody).
    auto subjects = query("select oid,1 from item where oid=" + num(user) +
                          " Union select item.oid,2 from item inner join agrupamento on "
                          "item.oid=agrupamento.rgrupo and agrupamento.ritem=" +
                          num(user) + " Union select oid, 3 from item where oid=1 order by 2");
    // The first subject with a row for this list decides, and later ones are not asked. If the
    // user's own row has Acesso 0 and a group's row has 1, the answer is 0. The groups share rank
    // 2, so the query sets no order among them.
    for (; !subjects->IsEOF(); subjects->MoveNext()) {
      auto permission = query("select rescopo,Acesso from permissao where rusuario=" +
                              num(subjects->Value("oid").to_long()) + " and rescopo=" + num(list));
      if (!permission->IsEOF()) {
        const Variant& acesso = permission->Value("Acesso");
        // Only a recorded 0 refuses; a null Acesso grants.
        result = whole(!acesso.is_null() && acesso.to_double() == 0 ? 0 : 1);
        permission->Close();
        break;
      }
      permission->Close();
    }
    subjects->Close();
    return result;
  } catch (...) {
    Failure f = current_failure();
    Variant result(f.text());
    report("AcessoListadeObjetos", f);
    return result;
  }
}

Variant Menu::AcessoTotalrListadeObjetos(std::int32_t person, std::int32_t list) {
  try {
    Variant result = whole(1);
    auto set = query("select rdominio from listadeobjetos_r where oid = " + num(list));
    // A list recorded without a domain list has no domain to pass.
    if (!set->IsEOF() && !set->Value("rdominio").is_null()) {
      // The domain is asked first. Unless it answers 1, its answer is returned as it stands and
      // the list itself is not checked.
      result = AcessoListadeObjetos(person, set->Value("rdominio").to_long());
    }
    set->Close();
    if (is_one(result)) result = AcessoListadeObjetos(person, list);
    return result;
  } catch (...) {
    Failure f = current_failure();
    Variant result(f.text());
    report("AcessoTotalrListadeObjetos", f);
    return result;
  }
}

Variant Menu::AcessoOpcao(std::int32_t OIDFuncionario, std::int32_t IDOpcao) {
  try {
    Variant result = whole(1);
    auto set = query("select rListadeObjetos from VX_Menu where Id = " + num(IDOpcao));
    if (set->IsEOF()) {
      result = Variant(
          "Erro na função AcessoOpcao, o Id enviado não tem nenhum registro de opção associado.");
    } else if (!set->Value("rListadeObjetos").is_null()) {
      // An option without an object list skips this step and keeps the 1 it started with.
      result = as_integer(
          AcessoListadeObjetos(OIDFuncionario, set->Value("rListadeObjetos").to_long()));
    }
    set->Close();
    return result;
  } catch (...) {
    Failure f = current_failure();
    Variant result(f.text());
    report("Tessela.Menu.AcessoOpcao", f);
    return result;
  }
}

Variant Menu::AcessoTotalOpcao(std::int32_t OIDFuncionario, std::int32_t IDOpcao) {
  return acesso_total(OIDFuncionario, IDOpcao, Path{});
}

Variant Menu::acesso_total(std::int32_t OIDFuncionario, std::int32_t IDOpcao, const Path& path) {
  try {
    // Called inside the try, so a cycle or too deep a tree reaches the caller as a text, like the
    // other failures here.
    guard_path(path, IDOpcao);
    Variant result = whole(1);
    auto set = query("select rEscopo, rListadeObjetos from VX_Menu where Id = " + num(IDOpcao));
    if (set->IsEOF()) {
      result = Variant(
          "Erro na função AcessoTotalOpcao, o Id enviado não tem nenhum registro de opção "
          "associado.");
    } else {
      if (!set->Value("rListadeObjetos").is_null()) {
        result = as_integer(AcessoTotalrListadeObjetos(
            OIDFuncionario, set->Value("rListadeObjetos").to_long()));
      }
      const Variant& parent = set->Value("rEscopo");
      // The climb ends at the first answer other than 1, at a null parent, or at parent 7, which
      // is not checked itself. For option 20 under 12 under 7, the lists of 20 and 12 are checked
      // and the climb is over.
      if (is_one(result) && !parent.is_null() && parent.to_long() != 7) {
        Path above = path;
        above.push_back(IDOpcao);
        result = acesso_total(OIDFuncionario, parent.to_long(), above);
      }
    }
    set->Close();
    return result;
  } catch (...) {
    Failure f = current_failure();
    Variant result(f.text());
    report("Tessela.Menu.AcessoTotalOpcao", f);
    return result;
  }
}

}  // namespace tessela
