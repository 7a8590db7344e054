// The option store: Cadastrar_Opcao, Alterar_Opcao, Excluir_Opcao and the ordering that keeps
// each level numbered 1, 2, 3, ...
#include <algorithm>

#include "menu/menu.h"

namespace tessela {

namespace {
std::string num(std::int32_t n) {
  return std::to_string(n);
}
// The success answer of ordena. Its failures come back as message text in the same Variant, so
// callers tell the two apart with is_one instead of catching anything.
const std::int16_t kOne = 1;
}  // namespace

// The number test comes first, so that a message text is never converted to a number.
bool Menu::is_one(const Variant& v) {
  return v.is_number() && v.to_double() == 1;
}

// Ordem is in and out: on success it holds the place really given, which may be lower than the one
// asked for.
Variant Menu::Ordena_Opcoes(std::int32_t ID, std::int16_t& Ordem, bool Excluir) {
  return ordena(ID, Ordem, Excluir, Leaving::OwnLevel);
}

// Moves every option above the vacated place down by one, within one parent only. The option
// itself is left out because its own number is written separately, and "Ordem > 1" keeps a shift
// from producing a place below 1. With place 2 vacated in 1, 2, 3, 4, the numbers 3 and 4 become 2
// and 3.
void Menu::close_gap(std::int32_t id, std::int32_t place, const std::string& parent) {
  direct("update vx_menu set ORDEM = (ORDEM - 1) where ORDEM > " + num(place) +
         " and Ordem > 1 and id <> " + num(id) + " and rEscopo = " + parent);
}

// Takes the option out of its level, limits the wanted place to the end of what remains, opens a
// gap there and writes the number. Moving the second of four options to place 4: the third and
// fourth drop to 2 and 3, the highest other number is 3, so 4 is allowed, nobody has to move up,
// and the option gets 4.
Variant Menu::ordena(std::int32_t ID, std::int16_t& Ordem, bool Excluir, Leaving leaving) {
  try {
    Usar_Response();
    if (Ordem <= 0) return Variant("O número de ordem não pode ser menor ou igual a 0!");
    // Stays 0 when ORDEM is NULL, which below means that the option holds no place and leaves no
    // gap.
    std::int32_t current = 0;
    auto set = query("select rEscopo,ORDEM from vx_menu where id = " + num(ID));
    if (set->IsEOF()) return Variant("Opção de MENU: " + num(ID) + " inválida!");
    if (!set->Value("ORDEM").is_null()) current = set->Value("ORDEM").to_long();
    // Without a parent the option has no level to be numbered in.
    if (set->Value("rEscopo").is_null()) {
      throw Failure::Own("Opção de MENU: " + num(ID) + " sem opção superior (rEscopo nulo)!");
    }
    const std::string parent = num(set->Value("rEscopo").to_long());
    set->Close();

    if (Excluir) {
      auto max =
          query("select max(ordem)+1 maxordem from VX_MENU where ordem is not null and rEscopo = " +
                parent);
      // A removal ignores the place passed in and asks for one past the end. In a level of four
      // this is 5; once the gap is closed the others end at 3, and the limit below brings it to 4.
      Ordem = max->Value("maxordem").to_integer();
      max->Close();
    }

    // A number of 0 or less is no place: leaving it would shift the whole level down.
    if (current > 0 && leaving == Leaving::OwnLevel) close_gap(ID, current, parent);

    // Read after the gap is closed and without the option itself, so that the limit is counted on
    // the numbers the others hold now.
    auto last =
        query("select ORDEM from vx_menu where (id <> " + num(ID) + ") and (rEscopo = " + parent +
              ") and (ORDEM is not null) order by ORDEM desc");
    if (last->IsEOF()) {
      Ordem = 1;
    } else {
      // Numbers of 0 or less (refused places) hold no place either: never place below 1.
      std::int32_t next = std::max(last->Value("ORDEM").to_long() + 1, 1);
      // A place beyond the end becomes the next free one: asking for 9 after 1, 2, 3 gives 4, so
      // no hole appears.
      if (Ordem > next) Ordem = Variant(next).to_integer();
    }
    last->Close();

    // The gap has to be opened before the option takes its number; the id test keeps the option
    // out of the shift.
    direct("update vx_menu set ORDEM = (ORDEM + 1) where ORDEM >= " + num(Ordem) + " and id <> " +
           num(ID) + " and rEscopo = " + parent);
    direct("update vx_menu set ORDEM = " + num(Ordem) + " where id = " + num(ID));
    return Variant(kOne);
  } catch (...) {
    Failure f = current_failure();
    Variant result(f.text());
    report("Tessela.Menu.Ordena_Opcoes", f);
    return result;
  }
}

std::string Menu::Cadastrar_Opcao(const std::string& Nome, const std::string& Link,
                                  std::int32_t rEscopo, const Variant& rListadeObjetos,
                                  std::int32_t Ordem) {
  try {
    LastSQL = "VX_Menu";
    if (!oConn) throw Failure::NoObject();
    auto table = oConn->OpenTable(LastSQL, rs::adOpenKeyset, rs::adLockOptimistic);
    if (!table) throw Failure::NoObject();
    table->AddNew();
    table->SetValue("Nome", Variant(Nome));
    table->SetValue("Link", Variant(Link));
    table->SetValue("rEscopo", Variant(rEscopo));
    table->SetValue("rListadeObjetos", rListadeObjetos);
    table->SetValue("Ordem", Variant(Ordem));
    table->Update();
    table->Close();

    // Oracle has no @@identity: the sequence that numbers VX_Menu, read on this session.
    auto ident = query(oConn->Database == 2 ? "select VX_MENU_SEQ.CURRVAL ID_OP from dual"
                                            : "select @@identity ID_OP");
    std::int32_t id = ident->Value("ID_OP").to_long();
    ident->Close();

    std::int16_t place = Variant(Ordem).to_integer();
    // The new row already carries the wanted number but never held that place, hence
    // Leaving::Nowhere. Adding at 2 to a level 1, 2, 3 moves 2 and 3 up to 3 and 4. Closing a gap
    // first would pull 3 down to 2, and both would then end up as 3.
    Variant r = ordena(id, place, false, Leaving::Nowhere);
    return is_one(r) ? "0" : r.to_string();
  } catch (...) {
    Failure f = current_failure();
    std::string result = f.text();
    report("Tessela.Menu.Cadastrar_Opcao", f);
    return result;
  }
}

std::string Menu::Alterar_Opcao(std::int32_t IDOpcao, const std::string& Nome,
                                const std::string& Link, std::int32_t rEscopo,
                                const Variant& rListadeObjetos, std::int32_t Ordem) {
  try {
    auto set = query("select * from VX_Menu where id = " + num(IDOpcao), rs::adOpenDynamic,
                     rs::adLockOptimistic);
    // Read before the write; with no row this fails just as the write would.
    const Variant old_parent = set->Value("rEscopo");
    const Variant old_place = set->Value("Ordem");
    // A NULL parent counts as a move, since any parent given now is a new one.
    const bool moved = old_parent.is_null() || old_parent.to_long() != rEscopo;
    // Called before any field is set, so a parent it refuses by throwing leaves the row as it was.
    if (moved) guard_parent(IDOpcao, rEscopo);
    set->SetValue("Nome", Variant(Nome));
    set->SetValue("Link", Variant(Link));
    set->SetValue("rEscopo", Variant(rEscopo));
    set->SetValue("rListadeObjetos", rListadeObjetos);
    // An option given a new parent leaves its old level here, whatever the ordering answers
    // after: it holds no place in the new level until the ordering gives it one.
    if (moved) set->SetValue("Ordem", Variant(std::int16_t{0}));
    set->Update();
    set->Close();
    if (moved && !old_parent.is_null() && !old_place.is_null() && old_place.to_long() > 0)
      close_gap(IDOpcao, old_place.to_long(), num(old_parent.to_long()));

    std::int16_t place = Variant(Ordem).to_integer();
    // After a move the stored number is 0, so ordena closes no second gap; without a move it
    // closes the one in the option's own level. Moving the second of three options to place 1 of a
    // level 1, 2 leaves 1, 2 behind and turns the new level into 1, 2, 3.
    Variant r = ordena(IDOpcao, place, false, Leaving::OwnLevel);
    return is_one(r) ? "0" : r.to_string();
  } catch (...) {
    return "Um erro ocorreu : " + current_failure().description();
  }
}

std::string Menu::Excluir_Opcao(std::int32_t IDOpcao) {
  return excluir(IDOpcao, Path{});
}

// Deletes depth first: each suboption goes, with everything under it, before its parent row. The
// path holds the ids from the starting option down to the parent of this one, and guard_path gets
// it with the current id before any other work.
std::string Menu::excluir(std::int32_t IDOpcao, const Path& path) {
  try {
    guard_path(path, IDOpcao);
    if (IDOpcao <= 7) {
      LastError = "Você não selecionou uma opção do menu válida para exclusão.";
      throw Failure::Own(LastError);
    }
    // Any positive value would do: ordena refuses 0 or less before it looks at Excluir, and then
    // replaces the number.
    std::int16_t place = 1;
    // Sends the option to the end of its level, so that deleting its row later leaves the siblings
    // numbered without a hole.
    Variant moved = ordena(IDOpcao, place, true, Leaving::OwnLevel);
    if (!is_one(moved)) {
      LastError = moved.to_string();
      throw Failure::Own(LastError);
    }

    auto subs = query("select id from VX_Menu where rEscopo = " + num(IDOpcao));
    Path below = path;
    below.push_back(IDOpcao);
    for (; !subs->IsEOF(); subs->MoveNext()) {
      std::string r = excluir(subs->Value("id").to_long(), below);
      // The first failure below ends the whole removal and its message travels up unchanged, so a
      // parent is not deleted while a suboption could not be.
      if (r != "0") return r;
    }
    subs->Close();
    direct("delete from VX_Menu where id = " + num(IDOpcao), false);
    return "0";
  } catch (...) {
    return current_failure().text();
  }
}

}  // namespace tessela
