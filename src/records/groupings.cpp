// Groupings, classifications and categories: cadastrar_agrupamento, cadastrar_classificacao,
// cadastrar_categoria.
#include <string>

#include "records/cbase.h"

namespace tessela {

bool CBase::cadastrar_agrupamento(std::int32_t RPAPEL, std::int32_t RGRUPO, std::int32_t RITEM) {
  return guarded("Tessela.CBase.cadastrar_agrupamento", false, [&] {
    // Drawn before the table is opened: new_oid throws when no oid can be had, so agrupamento is
    // then left untouched and the method yields false.
    std::int32_t oid = new_oid();
    LastSQL = "agrupamento";
    auto set = conn().OpenTable(LastSQL, rs::adOpenKeyset, rs::adLockOptimistic);
    rs::Recordset& r = rows(set);
    r.AddNew();
    r.SetValue("RPAPEL", RPAPEL);
    r.SetValue("RGRUPO", RGRUPO);
    r.SetValue("RITEM", RITEM);
    r.SetValue("OID", oid);
    r.Update();
    r.Close();
    return true;
  });
}

// Works as cadastrar_agrupamento does: the row's oid is stored but not handed back, so the caller
// learns only whether the insert went through.
bool CBase::cadastrar_classificacao(std::int32_t RITEM, std::int32_t RCATEGORIA) {
  return guarded("Tessela.CBase.Cadastrar_Classificacao", false, [&] {
    std::int32_t oid = new_oid();
    LastSQL = "classificacao";
    auto set = conn().OpenTable(LastSQL, rs::adOpenKeyset, rs::adLockOptimistic);
    rs::Recordset& r = rows(set);
    r.AddNew();
    r.SetValue("RITEM", RITEM);
    r.SetValue("RCATEGORIA", RCATEGORIA);
    r.SetValue("OID", oid);
    r.Update();
    r.Close();
    return true;
  });
}

// Returns the oid under which the row was stored, or -1 on failure, so -1 can't serve as a real
// oid.
std::int32_t CBase::cadastrar_categoria(std::int32_t pRSUPER, const std::string& pNOMEINTERNO,
                                        std::int32_t pOID) {
  return guarded("Tessela.CBase.cadastrar_categoria", -1, [&] {
    // 7 asks for a fresh oid, -1 is refused by a throw, and other values are stored as given.
    pOID = oid_or_new(pOID);
    // Needs the settled oid, so it must follow oid_or_new: with pOID 7 and a new oid of 1200, an
    // empty name becomes CAT1200, not CAT7.
    std::string name = pNOMEINTERNO.empty() ? "CAT" + std::to_string(pOID) : pNOMEINTERNO;
    LastSQL = "categoria";
    auto set = conn().OpenTable(LastSQL, rs::adOpenKeyset, rs::adLockOptimistic);
    rs::Recordset& r = rows(set);
    r.AddNew();
    r.SetValue("RSUPER", pRSUPER);
    r.SetValue("NOMEINTERNO", name);
    r.SetValue("OID", pOID);
    r.Update();
    r.Close();
    return pOID;
  });
}

// Each lambda reads its arguments by position, so the parameter list and the a[n] indexes must
// change together. The default of 7 for pOID is the value oid_or_new turns into a new oid.
static const CBase::Members kGroupingMembers([](TableBuilder<CBase>& b) {
  using VT = VarType;
  b.method("cadastrar_agrupamento",
           {in("RPAPEL", VT::Long), in("RGRUPO", VT::Long), in("RITEM", VT::Long)},
           [](CBase& c, CallArgs& a) {
             return Variant(
                 c.cadastrar_agrupamento(a[0]->to_long(), a[1]->to_long(), a[2]->to_long()));
           })
      .method("cadastrar_classificacao", {in("RITEM", VT::Long), in("RCATEGORIA", VT::Long)},
              [](CBase& c, CallArgs& a) {
                return Variant(c.cadastrar_classificacao(a[0]->to_long(), a[1]->to_long()));
              })
      .method("cadastrar_categoria",
              {in("pRSUPER", VT::Long), opt("pNOMEINTERNO", VT::String, Variant("")),
               opt("pOID", VT::Long, Variant(7))},
              [](CBase& c, CallArgs& a) {
                return Variant(
                    c.cadastrar_categoria(a[0]->to_long(), a[1]->to_string(), a[2]->to_long()));
              });
});

}  // namespace tessela
