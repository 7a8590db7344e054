// Accounting account lookups: read-only queries over the account associations and the
// chart of accounts.
#include <string>

#include "records/cbase.h"

namespace tessela {
namespace {

// The text without leading and trailing blanks.
std::string trim_blanks(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  // Text of blanks only has no first character to cut from; without this return substr would throw
  // on npos.
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

// Finds the account tied to an item in one plan. Category and value source each match either the
// requested number or 7, and only the first row is used. The descending order compares the
// category first: for category 12 and source 9, a row (12, 7) wins over (7, 9), which wins over
// (7, 7). A requested number above 7 is therefore preferred to 7, while a lower one would come
// after it. The answer is 0 both when nothing matches and after a failure.
std::int32_t CBase::fBuscarContaAssociada(std::int32_t p_rPlanoDeContas, std::int32_t p_rItem,
                                          std::int32_t p_rFonteDoValor, std::int32_t p_rCategoria) {
  return guarded("Tessela.CBase.fBuscarContaAssociada", 0, [&] {
    LastSQL = std::string("SELECT RCONTACONTABIL ") + "FROM CONTAASSOCIADA, CONTACONTABIL_R " +
              "WHERE " + "RPLANODECONTAS = " + std::to_string(p_rPlanoDeContas) + " " +
              "AND RITEM = " + std::to_string(p_rItem) + " " + "AND RFONTEDOVALOR IN (7," +
              std::to_string(p_rFonteDoValor) + ") " + "AND RCATEGORIA  IN (7," +
              std::to_string(p_rCategoria) + ") " + "AND CONTACONTABIL_R.OID = RCONTACONTABIL " +
              "ORDER BY RCATEGORIA DESC, RFONTEDOVALOR DESC";
    auto found = conn().RunSQL(LastSQL);
    std::int32_t account = 0;
    if (!rows(found).IsEOF()) account = found->Value("RCONTACONTABIL").to_long();
    found->Close();
    return account;
  });
}

// Looks for an account associated with the item and lying directly under the given RESCOPO, in the
// one fixed category. Here the caller can tell the outcomes apart: 0 means no such account, -1 a
// reported failure.
std::int32_t CBase::fBuscarContaAnalitica(std::int32_t p_OidItem,
                                          std::int32_t p_OidContaSintetica) {
  return guarded("Tessela.CBase.fBuscarContaAnalitica", -1, [&] {
    LastSQL =
        std::string("SELECT CONTACONTABIL_R.OID ") + "FROM CONTAASSOCIADA_R, CONTACONTABIL_R " +
        "WHERE RCONTACONTABIL = CONTACONTABIL_R.OID " + "AND RITEM = " + std::to_string(p_OidItem) +
        " " + "AND RESCOPO = " + std::to_string(p_OidContaSintetica) + " " +
        "AND RCATEGORIA = 12493";
    auto found = conn().RunSQL(LastSQL);
    std::int32_t account = 0;
    if (!rows(found).IsEOF()) account = found->Value("OID").to_long();
    found->Close();
    return account;
  });
}

// An empty result can mean no such account, a code of blanks only, or a reported failure; the
// three look alike to the caller.
std::string CBase::fObterCodContaContabil(std::int32_t OidContaContabil) {
  return guarded("Tessela.CBase.fObterCodContaContabil", std::string(), [&] {
    std::string code;
    LastSQL = "SELECT hierarquianumero FROM contacontabil WHERE oid = " +
              std::to_string(OidContaContabil);
    auto found = conn().RunSQL(LastSQL);
    // A NULL number does not convert to text: a reported failure.
    if (!rows(found).IsEOF()) code = trim_blanks(found->Value("hierarquianumero").to_string());
    found->Close();
    return code;
  });
}

// Runs at static initialisation and makes the three lookups callable by name. Each lambda reads
// its arguments by position, so the parameter list and the indexes have to keep the same order.
static const CBase::Members kMembers([](TableBuilder<CBase>& b) {
  using VT = VarType;
  b.method("fBuscarContaAssociada",
           {ref("p_rPlanoDeContas", VT::Long), ref("p_rItem", VT::Long),
            ref("p_rFonteDoValor", VT::Long), ref("p_rCategoria", VT::Long)},
           [](CBase& c, CallArgs& a) {
             return Variant(c.fBuscarContaAssociada(a[0]->to_long(), a[1]->to_long(),
                                                    a[2]->to_long(), a[3]->to_long()));
           })
      .method("fBuscarContaAnalitica",
              {ref("p_OidItem", VT::Long), ref("p_OidContaSintetica", VT::Long)},
              [](CBase& c, CallArgs& a) {
                return Variant(c.fBuscarContaAnalitica(a[0]->to_long(), a[1]->to_long()));
              })
      .method(
          "fObterCodContaContabil", {ref("OidContaContabil", VT::Long)},
          [](CBase& c, CallArgs& a) { return Variant(c.fObterCodContaContabil(a[0]->to_long())); });
});

}  // namespace tessela
