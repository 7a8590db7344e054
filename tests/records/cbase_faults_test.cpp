// Every failure path of CBase's record members, walked one provider call at a time
// (support/fault_walk.h) on the fault fixture.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "conn/cconn.h"
#include "core/date.h"
#include "records/cbase.h"
#include "support/fault_fixture.h"

namespace tessela {
namespace {

using testing::Routine;
using testing::RoutineOutcome;

// What a body tells: whether the routine succeeded, and its result as text.
using Told = std::pair<bool, std::string>;

// Runs the record members of CBase through the fault walk, giving each a body that calls it and
// says whether the result was the expected one. on_base opens a connection and wraps the body into
// a routine that yields the failure flag, the error text and the result; walk hands that routine
// to the base class and returns its count. The helpers oid, yes and text turn a member's result
// into the pair a body must return. Each test groups related members, often with one walk for each
// path through a member.
class CBaseFaults : public testing::FaultWalkTest {
 protected:
  // A routine of a CBase (IsWeb false) whose own CConn is open on the database. After a
  // failure LastError is the CBase's, or its CConn's when `conn_error`.
  static Routine on_base(std::string name, std::function<Told(CBase&)> body,
                         bool conn_error = false) {
    // The outer function prepares the object and opens the connection; the inner one runs the
    // member. The opening is not part of the count, as the walk of tipo_aditivo shows by returning
    // 0.
    return routine(std::move(name), [body, conn_error](const std::string& cs) {
      auto base = make<CBase>();
      base->IsWeb = false;
      base->oConn->IsWeb = false;
      base->oConn->ConfigureConn(false, cs);
      EXPECT_TRUE(base->oConn->OpenConn()) << base->oConn->LastError;
      // The closure keeps its own copy of base, because it is called after the outer function has
      // returned.
      return std::function<RoutineOutcome()>([base, body, conn_error] {
        auto [ok, result] = body(*base);
        // The body tells success, while the outcome wants failure, hence the negation. The error
        // is read after the body has run, from the object that holds it for this member.
        return RoutineOutcome{!ok, conn_error ? base->oConn->LastError : base->LastError, result};
      });
    });
  }
  static int walk(std::string name, std::function<Told(CBase&)> body, bool conn_error = false) {
    return FaultWalkTest::walk(on_base(std::move(name), std::move(body), conn_error));
  }

  // Success means equality with the expected oid, so 0, -1 or a wrong oid counts as a failure, and
  // its text is kept in the outcome.
  static Told oid(std::int32_t r, std::int32_t expected) { return {r == expected, std::to_string(r)}; }
  static Told yes(bool r) { return {r, r ? "True" : "False"}; }
  static Told text(const std::string& r, const std::string& expected) { return {r == expected, r}; }
};

constexpr Date kDeleted{2004, 3, 5, 13, 45, 7};

TEST_F(CBaseFaults, ItemsStopAtTheFirstFailedCallAndWriteNothingHalfway) {
  // Allocating an oid takes a single provider call. Several walks in this file expect the same
  // first free oid, 100000, so what one walk allocates must not carry over into the next.
  EXPECT_EQ(walk("Gerar_Oid", [](CBase& b) { return oid(b.Gerar_Oid(), 100000); }), 1);
  walk("cadastrar_item", [](CBase& b) { return oid(b.cadastrar_item(1, "Novo", 10), 100000); });
  // With an oid given, here 8, that number is returned instead of a newly allocated one.
  walk("cadastrar_item (oid given)",
       [](CBase& b) { return oid(b.cadastrar_item(1, "Oito", 10, 8, 500), 8); });
  walk("alterar_item", [](CBase& b) {
    return oid(b.alterar_item(500, 2, Variant("Empresa S.A."), Variant(7), std::nullopt,
                              Variant("obs"), Variant("E2")),
               500);
  });
  walk("excluir_item", [](CBase& b) {
    return yes(b.excluir_item("Empresa", "E", 1, kDeleted, 1300, 1, 500));
  });
  // The last argument switches the keeping off, which gives the deletion a path of its own to
  // walk.
  walk("excluir_item (not kept)", [](CBase& b) {
    return yes(b.excluir_item("Empresa", "E", 1, kDeleted, 1300, 1, 500, false));
  });
  walk("fObterNomeItem", [](CBase& b) { return text(b.fObterNomeItem(500), "Empresa"); });
}

TEST_F(CBaseFaults, AdditivesAndParameters) {
  walk("cadastrar_aditivo", [](CBase& b) { return yes(b.cadastrar_aditivo(500, 701, Variant("texto"))); });
  // Item 500 already has an additive of definition 700 and item 501 has none, so the two walks
  // take the updating path and the creating path.
  walk("alterar_aditivo (existing)", [](CBase& b) { return yes(b.alterar_aditivo(500, 700, Variant(12))); });
  walk("alterar_aditivo (created)", [](CBase& b) { return yes(b.alterar_aditivo(501, 700, Variant(3))); });
  walk("fObterValorParametro", [](CBase& b) { return text(b.fObterValorParametro("param_x", 500), "41"); });
  // This member leaves the LastError of CBase alone when its query fails, so the final argument,
  // true, has the message read from the connection. The body also reads a label, so a record set
  // without rows does not pass as success.
  walk("fObterRotuloCpo", [](CBase& b) {
    auto set = b.fObterRotuloCpo(800);
    bool ok = set && !set->IsEOF() && set->Value("valor").to_string() == "Nome";
    return Told{ok, set ? "record set" : "none"};
  }, true);
  // The type is turned into a column name without a provider call, so there is nothing to fail.
  EXPECT_EQ(walk("tipo_aditivo", [](CBase& b) { return text(b.tipo_aditivo(1014), "NVALOR"); }), 0);
}

TEST_F(CBaseFaults, GroupingsCategoriesAndNumbering) {
  walk("cadastrar_agrupamento", [](CBase& b) { return yes(b.cadastrar_agrupamento(600, 500, 501)); });
  walk("cadastrar_classificacao", [](CBase& b) { return yes(b.cadastrar_classificacao(501, 1000)); });
  walk("cadastrar_categoria", [](CBase& b) { return oid(b.cadastrar_categoria(1000), 100000); });
  walk("cadastrar_categoria (oid given)",
       [](CBase& b) { return oid(b.cadastrar_categoria(1000, "NOVA", 300), 300); });
  walk("fObterNovoNumOrd", [](CBase& b) { return oid(b.fObterNovoNumOrd("NF"), 8); });
  walk("fObterNovoNumOrd (parameter, Max)",
       [](CBase& b) { return oid(b.fObterNovoNumOrd("NOVO", "PARAM_X", 12), 6); });
}

TEST_F(CBaseFaults, ContactsAddressesAndCommunications) {
  walk("cadastrar_contato", [](CBase& b) { return oid(b.cadastrar_contato("Bia", 600, 500), 100000); });
  // The contact's oid goes in as text and comes back as a number.
  walk("alterar_contato", [](CBase& b) { return oid(b.alterar_contato("501", "Ana Maria", 601, 500), 501); });
  walk("cadastrar_endereco", [](CBase& b) {
    return oid(b.cadastrar_endereco(500, 3550308, "02000-000", "Sé", "ap 1", "20", "Rua B", "perto"),
               100000);
  });
  walk("alterar_endereco", [](CBase& b) {
    return oid(b.alterar_endereco(502, 500, 3550308, "01000-001", "Centro", "", "11", "Rua A", "x"), 502);
  });
  walk("cadastrar_comunicacao", [](CBase& b) { return yes(b.cadastrar_comunicacao(500, 1200, 502, "c@d.br")); });
  walk("alterar_comunicacao",
       [](CBase& b) { return yes(b.alterar_comunicacao(503, 500, 1200, 502, "novo@b.br")); });
}

TEST_F(CBaseFaults, UsageSessionsAndAccountLookups) {
  // The first free oid is 100000, so 100001 here means that another oid was taken before the one
  // returned. The joining walk returns 100000.
  walk("Iniciar_Sessao_Uso (new)", [](CBase& b) { return oid(b.Iniciar_Sessao_Uso(900, "PC2", 1300), 100001); });
  walk("Iniciar_Sessao_Uso (joining)", [](CBase& b) { return oid(b.Iniciar_Sessao_Uso(900, "PC1", 1301), 100000); });
  walk("Finalizar_Sessao_Uso", [](CBase& b) { return yes(b.Finalizar_Sessao_Uso(1101)); });
  walk("fBuscarContaAssociada", [](CBase& b) { return oid(b.fBuscarContaAssociada(1500, 500, 9, 9), 1400); });
  walk("fBuscarContaAnalitica", [](CBase& b) { return oid(b.fBuscarContaAnalitica(500, 1401), 1400); });
  walk("fObterCodContaContabil", [](CBase& b) { return text(b.fObterCodContaContabil(1400), "1.1.01"); });
}

TEST_F(CBaseFaults, FormattingMembersMeetNoFault) {
  // A count of 0 is the point of this test: these members work on their arguments alone, so a
  // provider call added to one of them would show up here.
  EXPECT_EQ(walk("CompleteWith", [](CBase& b) { return text(b.CompleteWith("7", 3, 1, "0"), "007"); }), 0);
  EXPECT_EQ(walk("Format_Number", [](CBase& b) { return text(b.Format_Number("1234,5", "dbl"), "1.234,50"); }), 0);
  EXPECT_EQ(walk("check digits", [](CBase& b) {
              std::string code = "84670000001435900240200240500024384221010811";
              return yes(b.fCalcularDV10_GeralArrecadacao(code));
            }), 0);
  // The body always tells success, since it takes no result from Tratar_Erro; what this walk
  // checks is that handling an error makes no provider call with these arguments.
  EXPECT_EQ(walk("Tratar_Erro", [](CBase& b) {
              b.Tratar_Erro("", "Tessela.CBase.teste", 1001, "teste", false);
              return Told{true, ""};
            }), 0);
}

}  // namespace
}  // namespace tessela
