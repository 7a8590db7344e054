// Object identifiers and items: Gerar_Oid, cadastrar_item, alterar_item, excluir_item,
// fObterNomeItem, and the helpers the other record members share.
#include <string>

#include "core/date.h"
#include "records/cbase.h"
#include "recordset/providers/provider.h"

namespace tessela {

namespace {
const char kInvalidOid[] = "-1 não é um oid válido.";
}  // namespace

// Gives callers a reference they can use without a test: a missing connection object ends the
// calling method by a throw, which its guarded wrapper turns into the failure value.
CConn& CBase::conn() {
  if (!oConn) throw Failure::NoObject();
  return *oConn;
}

// Checks both levels, first the CConn through conn() and then the connection it holds, since
// either may be unset.
rs::Connection& CBase::conex() {
  CConn& c = conn();
  if (!c.conex) throw Failure::NoObject();
  return *c.conex;
}

// The reference is borrowed from the caller's Ref, so that Ref must stay alive while the rows are
// used; callers keep it in a local for this reason.
rs::Recordset& CBase::rows(const Ref<rs::Recordset>& set) {
  if (!set) throw Failure::NoObject();
  return *set;
}

// Turns the -1 of Gerar_Oid back into an exception, so that an insert stops before it writes. The
// text in LastError is carried along, which lets the outer method report the original cause.
std::int32_t CBase::new_oid() {
  std::int32_t oid = Gerar_Oid();
  if (oid == -1) throw Failure::Own(LastError);
  return oid;
}

// Settles the oid argument of the inserting methods: 7 draws a new one, 42 comes back as 42, and
// -1 throws because those methods return it to signal failure. No check is made here that a given
// oid is still free.
std::int32_t CBase::oid_or_new(std::int32_t pOID) {
  if (pOID == -1) throw Failure::Own(kInvalidOid);
  return pOID == 7 ? new_oid() : pOID;
}

// Gets the number from the stored procedure atualoid through its single output parameter. Failures
// come back as -1, not as an exception; code that must stop on failure goes through new_oid
// instead.
std::int32_t CBase::Gerar_Oid() {
  return guarded("Tessela.CBase.Gerar_Oid", -1, [&] {
    auto cmd = make<rs::Command>();
    // Command::Execute throws NoObject without an active connection, so this must be set before
    // the call.
    cmd->ActiveConnection = Ref<rs::Connection>(&conex());
    cmd->CommandType = rs::adCmdStoredProc;
    cmd->SetCommandText("atualoid");
    auto novooid = cmd->CreateParameter("novooid", rs::adInteger, rs::adParamOutput);
    // The command and the local share one Parameter object, so the value the call leaves in it can
    // be read from novooid after Execute.
    cmd->Append(novooid);
    cmd->Execute();
    std::int32_t oid = novooid->Value.to_long();
    // -1 is every caller's failure mark: handing it out would pass a failure off as an oid.
    if (oid == -1) throw Failure::Own(kInvalidOid);
    return oid;
  });
}

// Inserts one item row and returns its oid, or -1 on failure. Arguments left out are settled
// first, and the table is opened only once that has succeeded.
std::int32_t CBase::cadastrar_item(std::int32_t pCRIADOPOR, const std::string& pNOME,
                                   std::int32_t pCID, std::int32_t pOID, std::int32_t pRESCOPO,
                                   const Optional& pCRIADOEM, const Optional& pATUALIZADOEM,
                                   std::int32_t pATUALIZADOPOR, const std::string& pOBSERVACAO,
                                   const std::string& pCODIGO, std::int16_t pEXCLUIDO) {
  return guarded("Tessela.CBase.cadastrar_item", -1, [&] {
    // Lives until the lambda ends, so it spans both the drawing of the oid and the insert.
    // Building it first also makes a missing connection fail before other work is done.
    rs::ProviderConnection::Operation operation(conex().provider());
    // -1 means that no updater was named, and the creator is taken: pCRIADOPOR 12 with
    // pATUALIZADOPOR -1 stores 12 in both columns.
    if (pATUALIZADOPOR == -1) pATUALIZADOPOR = pCRIADOPOR;
    // One reading of the clock serves both dates left out.
    const Date now = pCRIADOEM && pATUALIZADOEM ? Date{} : clock::now();
    // Each date falls back on its own: with only pCRIADOEM given, CRIADOEM keeps that date and
    // ATUALIZADOEM takes the clock. When both are given, now is an empty Date that neither line
    // uses.
    Date criado_em = pCRIADOEM ? pCRIADOEM->to_date() : now;
    Date atualizado_em = pATUALIZADOEM ? pATUALIZADOEM->to_date() : now;
    // Comes after the date conversions, so a date that can't be converted fails the call before an
    // oid is drawn.
    pOID = oid_or_new(pOID);

    LastSQL = "item";
    auto set = conn().OpenTable(LastSQL, rs::adOpenKeyset, rs::adLockOptimistic);
    rs::Recordset& r = rows(set);
    r.AddNew();
    r.SetValue("RESCOPO", pRESCOPO);
    r.SetValue("CRIADOPOR", pCRIADOPOR);
    r.SetValue("ATUALIZADOPOR", pATUALIZADOPOR);
    r.SetValue("CODIGO", pCODIGO);
    r.SetValue("CRIADOEM", criado_em);
    r.SetValue("ATUALIZADOEM", atualizado_em);
    r.SetValue("OBSERVACAO", pOBSERVACAO);
    r.SetValue("NOME", pNOME);
    r.SetValue("EXCLUIDO", pEXCLUIDO);
    r.SetValue("CID", pCID);
    r.SetValue("OID", pOID);
    r.Update();
    r.Close();
    return pOID;
  });
}

// Changes an existing row in place. An absent optional leaves its column as it was, except that
// ATUALIZADOEM then takes the current time; ATUALIZADOPOR is always written. The result is pOID
// itself, or -1 on failure.
std::int32_t CBase::alterar_item(std::int32_t pOID, std::int32_t pATUALIZADOPOR,
                                 const Optional& pNOME, const Optional& pRESCOPO,
                                 const Optional& pATUALIZADOEM, const Optional& pOBSERVACAO,
                                 const Optional& pCODIGO) {
  return guarded("Tessela.CBase.alterar_item", -1, [&] {
    LastSQL = "SELECT * FROM item WHERE oid = " + std::to_string(pOID);
    // The row is edited through the recordset, hence the dynamic cursor and optimistic lock, where
    // fObterNomeItem, which just reads, leaves these arguments out.
    auto set =
        conn().RunSQL(LastSQL, rs::adOpenDynamic, rs::adLockOptimistic, rs::adUseServer, 0, 1, 10);
    rs::Recordset& r = rows(set);
    // Only presence counts: a present Null is written, and fails its conversion.
    if (pRESCOPO) r.SetValue("RESCOPO", pRESCOPO->to_long());
    r.SetValue("ATUALIZADOPOR", pATUALIZADOPOR);
    if (pCODIGO) r.SetValue("CODIGO", pCODIGO->to_string());
    r.SetValue("ATUALIZADOEM", pATUALIZADOEM ? pATUALIZADOEM->to_date() : clock::now());
    if (pOBSERVACAO) r.SetValue("OBSERVACAO", pOBSERVACAO->to_string());
    if (pNOME) r.SetValue("NOME", pNOME->to_string());
    r.Update();
    r.Close();
    return pOID;
  });
}

// Works on the excluido table: it adds a row describing the item and, when pDeixarNaLixeira is
// false, deletes that row again by its oid. No statement here names the item table.
bool CBase::excluir_item(const std::string& pNOME, const std::string& pCODIGO,
                         std::int32_t pEXCLUIDOPOR, const Date& pEXCLUIDOEM,
                         std::int32_t pRAPLICATIVO, std::int32_t pCID, std::int32_t pOID,
                         bool pDeixarNaLixeira) {
  return guarded("Tessela.CBase.excluir_item", false, [&] {
    // Declared before the insert and kept to the end of the lambda, so it covers the insert and
    // the optional DELETE together.
    rs::ProviderConnection::Operation operation(conex().provider());
    LastSQL = "EXCLUIDO";
    auto set = conn().OpenTable(LastSQL, rs::adOpenKeyset, rs::adLockOptimistic);
    rs::Recordset& r = rows(set);
    r.AddNew();
    r.SetValue("NOME", pNOME);
    r.SetValue("CODIGO", pCODIGO);
    r.SetValue("EXCLUIDOPOR", pEXCLUIDOPOR);
    r.SetValue("EXCLUIDOEM", pEXCLUIDOEM);
    r.SetValue("RAPLICATIVO", pRAPLICATIVO);
    r.SetValue("CID", pCID);
    r.SetValue("OID", pOID);
    r.Update();
    r.Close();
    // Must follow Update, since the DELETE finds the row by the oid just stored. The registered
    // default is true, so a caller who omits the argument keeps the row.
    if (!pDeixarNaLixeira) {
      LastSQL = "DELETE FROM excluido WHERE oid = " + std::to_string(pOID);
      conex().Execute(LastSQL);
    }
    return true;
  });
}

// Gives "(Indeterminado)" both when no row has this oid and when the query fails, so the result
// alone doesn't tell the two cases apart.
std::string CBase::fObterNomeItem(std::int32_t pOidItem) {
  const std::string kUnknown = "(Indeterminado)";
  return guarded("Tessela.CBase.fObterNomeItem", kUnknown, [&] {
    std::string result = kUnknown;
    LastSQL = "SELECT nome FROM item WHERE oid = " + std::to_string(pOidItem);
    auto set = conn().RunSQL(LastSQL);
    rs::Recordset& r = rows(set);
    // With no matching row there is no value to read, so EOF is tested first and the preset text
    // stands.
    if (!r.IsEOF()) result = r.Value("nome").to_string();
    r.Close();
    return result;
  });
}

// Arguments read with -> are required or have a default. The VT::Any ones have neither and are
// passed on as Optional, which is how alterar_item can tell an omitted column from a given one.
static const CBase::Members kItemMembers([](TableBuilder<CBase>& b) {
  using VT = VarType;
  b.method("Gerar_Oid", {}, [](CBase& c, CallArgs&) { return Variant(c.Gerar_Oid()); })
      .method("cadastrar_item",
              {in("pCRIADOPOR", VT::Long), in("pNOME", VT::String), in("pCID", VT::Long),
               opt("pOID", VT::Long, Variant(7)), opt("pRESCOPO", VT::Long, Variant(7)),
               opt("pCRIADOEM", VT::Any), opt("pATUALIZADOEM", VT::Any),
               opt("pATUALIZADOPOR", VT::Long, Variant(-1)),
               opt("pOBSERVACAO", VT::String, Variant("")), opt("pCODIGO", VT::String, Variant("")),
               opt("pEXCLUIDO", VT::Integer, Variant(std::int16_t{0}))},
              [](CBase& c, CallArgs& a) {
                return Variant(c.cadastrar_item(a[0]->to_long(), a[1]->to_string(), a[2]->to_long(),
                                                a[3]->to_long(), a[4]->to_long(), a[5], a[6],
                                                a[7]->to_long(), a[8]->to_string(),
                                                a[9]->to_string(), a[10]->to_integer()));
              })
      .method("alterar_item",
              {in("pOID", VT::Long), in("pATUALIZADOPOR", VT::Long), opt("pNOME", VT::Any),
               opt("pRESCOPO", VT::Any), opt("pATUALIZADOEM", VT::Any), opt("pOBSERVACAO", VT::Any),
               opt("pCODIGO", VT::Any)},
              [](CBase& c, CallArgs& a) {
                return Variant(
                    c.alterar_item(a[0]->to_long(), a[1]->to_long(), a[2], a[3], a[4], a[5], a[6]));
              })
      .method("excluir_item",
              {in("pNOME", VT::String), in("pCODIGO", VT::String), in("pEXCLUIDOPOR", VT::Long),
               in("pEXCLUIDOEM", VT::Date), in("pRAPLICATIVO", VT::Long), in("pCID", VT::Long),
               in("pOID", VT::Long), opt("pDeixarNaLixeira", VT::Boolean, Variant(true))},
              [](CBase& c, CallArgs& a) {
                return Variant(c.excluir_item(a[0]->to_string(), a[1]->to_string(), a[2]->to_long(),
                                              a[3]->to_date(), a[4]->to_long(), a[5]->to_long(),
                                              a[6]->to_long(), a[7]->to_bool()));
              })
      .method("fObterNomeItem", {ref("pOidItem", VT::Long)},
              [](CBase& c, CallArgs& a) { return Variant(c.fObterNomeItem(a[0]->to_long())); });
});

}  // namespace tessela
