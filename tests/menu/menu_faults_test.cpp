// Every failure path of Menu, walked one provider call at a time (support/fault_walk.h) on
// the fault fixture's menu: 1 > Cadastro (10) > Clientes (20) > Novo (30), Cadastro >
// Fornecedores (21), 1 > Relatórios (11, object list 950), 1 > Sair (12).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "conn/cconn.h"
#include "host/event_log.h"
#include "host/intrinsics.h"
#include "menu/menu.h"
#include "support/fault_fixture.h"

namespace tessela {
namespace {

using testing::Routine;
using testing::RoutineOutcome;

// "number - description": the error text of Cadastrar_Opcao, Excluir_Opcao, Ordena_Opcoes and
// the access checks.
bool error_text(const std::string& s) { return testing::is_error_text(s); }

class MenuFaults : public testing::FaultWalkTest {
 protected:
  // A routine of a Menu (IsWeb false, OIDFuncionario 900) whose own CConn is open on the
  // database, inside a page request. body returns the routine's result as text and whether
  // it is a failure. Menu sets no LastError; its error texts are checked instead.
  static Routine on_menu(std::string name, std::function<std::pair<bool, std::string>(Menu&)> body,
                         bool reports = true) {
    Routine r = routine(std::move(name), [body](const std::string& cs) {
      auto page = std::make_shared<host::PageRequest>(nullptr, nullptr, host::ValueList{});
      auto menu = make<Menu>();
      menu->IsWeb = false;
      menu->OIDFuncionario = 900;
      menu->oConn->IsWeb = false;
      menu->oConn->ConfigureConn(false, cs);
      EXPECT_TRUE(menu->oConn->OpenConn()) << menu->oConn->LastError;
      return std::function<RoutineOutcome()>([page, menu, body] {
        auto [failed, result] = body(*menu);
        return RoutineOutcome{failed, error_text(result) ? result : "", result};
      });
    });
    r.reports = reports;
    r.sets_last_error = false;
    r.renumbers_menu = true;
    return r;
  }
  static int walk(std::string name, std::function<std::pair<bool, std::string>(Menu&)> body,
                  bool reports = true) {
    return FaultWalkTest::walk(on_menu(std::move(name), std::move(body), reports));
  }

  // A store answer: "0" on success, else an error text (the ordering's, passed on, or
  // Alterar_Opcao's own "Um erro ocorreu : " + description).
  static std::pair<bool, std::string> store(const std::string& r, bool altered = false) {
    if (r == "0") return {false, r};
    EXPECT_TRUE(error_text(r) || (altered && r.rfind("Um erro ocorreu : ", 0) == 0)) << r;
    return {true, r};
  }
  // An ordering or access answer: the whole number `ok`, else an error text.
  static std::pair<bool, std::string> number(const Variant& v, int ok) {
    if (v.type() == VarType::Integer && v.to_integer() == ok) return {false, v.to_string()};
    std::string s = v.text();
    EXPECT_TRUE(error_text(s)) << s;
    return {true, s};
  }
};

TEST_F(MenuFaults, OptionStoreReturnsItsErrorTexts) {
  walk("Cadastrar_Opcao", [](Menu& m) {
    return store(m.Cadastrar_Opcao("Contas", "contas.asp", 10, Variant::null(), 2));
  });
  walk("Alterar_Opcao", [](Menu& m) {
    return store(m.Alterar_Opcao(21, "Fornecedores e parceiros", "forn.asp", 10, Variant::null(), 1), true);
  }, false);
  walk("Alterar_Opcao (new parent)", [](Menu& m) {
    return store(m.Alterar_Opcao(21, "Fornecedores", "for.asp", 1, Variant(950), 2), true);
  }, false);
  walk("Excluir_Opcao", [](Menu& m) { return store(m.Excluir_Opcao(10)); }, false);
  walk("Ordena_Opcoes", [](Menu& m) {
    std::int16_t ordem = 1;
    return number(m.Ordena_Opcoes(12, ordem), 1);
  });
  walk("Ordena_Opcoes (to the end)", [](Menu& m) {
    std::int16_t ordem = 1;
    return number(m.Ordena_Opcoes(10, ordem, true), 1);
  });
}

TEST_F(MenuFaults, BuilderAndAccessChecksReportWhatTheyMeet) {
  walk("Montar_Menu", [](Menu& m) {
    m.Montar_Menu(1, 1);
    auto log = std::dynamic_pointer_cast<host::MemorySink>(host::event_sink());
    bool failed = false;
    for (const auto& e : log->entries()) failed = failed || e.type == host::EventType::Error;
    return std::pair<bool, std::string>{failed, failed ? "reported" : "written"};
  });
  walk("AcessoOpcao", [](Menu& m) { return number(m.AcessoOpcao(900, 11), 1); });
  walk("AcessoTotalOpcao", [](Menu& m) { return number(m.AcessoTotalOpcao(900, 30), 1); });
  EXPECT_EQ(walk("Tratar_Erro", [](Menu& m) {
              m.Tratar_Erro("", "Tessela.Menu.teste", 1001, "teste", false);
              return std::pair<bool, std::string>{false, ""};
            }), 0);
  EXPECT_EQ(walk("Usar_Response", [](Menu& m) {
              m.Usar_Response();
              return std::pair<bool, std::string>{!m.response(), ""};
            }), 0);
}

}  // namespace
}  // namespace tessela
