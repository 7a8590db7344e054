// Contacts, addresses and communications: items of classes 45 and 26 with their own rows,
// classifications and groupings, and communication values without an item.
#include <string>
#include <vector>

#include "records/cbase.h"

namespace tessela {
namespace {

// The two classes are given to cadastrar_item, the two categories to cadastrar_classificacao; each
// kind of item needs its matching pair.
constexpr std::int32_t kContactClass = 45;
constexpr std::int32_t kAddressClass = 26;
constexpr std::int32_t kContactCategory = 1000;
constexpr std::int32_t kAddressCategory = 1066;

// Street, complement and number joined by one blank each, untrimmed.
std::string address_name(const std::string& rua, const std::string& complemento,
                         const std::string& numero) {
  // An empty part still leaves its blank: "Rua A", "" and "10" give "Rua A  10" with two blanks
  // between.
  return rua + " " + complemento + " " + numero;
}

}  // namespace

// Creates a contact as one item with several rows that share its oid. The item comes first because
// it supplies that oid; the rows in pessoa and pessoafisica follow, then the classification, and
// last the link to the company. Returns the oid, or -1 after a failure.
std::int32_t CBase::cadastrar_contato(const std::string& pNomeContato, std::int32_t pCargo,
                                      std::int32_t pOidEmpresa, std::int32_t pRespCadastro) {
  return guarded("Tessela.CBase.cadastrar_contato", -1, [&] {
    const std::int32_t oid = cadastrar_item(pRespCadastro, pNomeContato, kContactClass);
    // The inner members do not throw: they report and return a failure value. Raising LastError
    // again makes this member stop as well and return its own -1.
    if (oid == -1) throw Failure::Own(LastError);

    // LastSQL holds the bare table name here, since OpenTable takes a table and not a statement.
    LastSQL = "pessoa";
    auto pessoa = conn().OpenTable(LastSQL, rs::adOpenKeyset, rs::adLockOptimistic);
    rows(pessoa).AddNew();
    pessoa->SetValue("RAZAOSOCIAL", "");
    pessoa->SetValue("OID", oid);
    pessoa->SetValue("IDENTIFICADOR", Variant::null());
    pessoa->Update();
    pessoa->Close();

    LastSQL = "pessoafisica";
    auto fisica = conn().OpenTable(LastSQL, rs::adOpenKeyset, rs::adLockOptimistic);
    rows(fisica).AddNew();
    // Only the key is filled in: the row marks the same oid as present in this table too.
    fisica->SetValue("OID", oid);
    fisica->Update();
    fisica->Close();

    if (!cadastrar_classificacao(oid, kContactCategory)) throw Failure::Own(LastError);
    // The order is role, group, item: the position held, the company it is held in, and the
    // contact.
    if (!cadastrar_agrupamento(pCargo, pOidEmpresa, oid)) throw Failure::Own(LastError);
    return oid;
  });
}

// Renames the contact and replaces its position in one company. The rows in pessoa and
// pessoafisica and the classification are not touched.
std::int32_t CBase::alterar_contato(const std::string& pOID, const std::string& pNomeContato,
                                    std::int32_t pCargo, std::int32_t pOidEmpresa,
                                    std::int32_t pRespCadastro) {
  return guarded("Tessela.CBase.alterar_contato", -1, [&] {
    // Converted first, so that a pOID that is no number changes nothing.
    const std::int32_t oid = Variant(pOID).to_long();
    // Only the name is passed; the other optional fields are left out of the call.
    if (alterar_item(oid, pRespCadastro, Variant(pNomeContato)) == -1)
      throw Failure::Own(LastError);

    // Old positions are removed before the new one is added, so that the contact does not keep
    // both. If contact 50 held role 3 in company 9 and now gets role 4, the link (3, 9, 50) goes
    // and (4, 9, 50) comes. Links to other companies stay, and so do links whose role is not in
    // cargo_r. When there was no link, nothing is deleted and the call simply adds one.
    LastSQL =
        "DELETE FROM agrupamento WHERE rpapel IN (SELECT oid FROM cargo_r) "
        "AND ritem IN (SELECT oid FROM item_r) AND rgrupo = " +
        std::to_string(pOidEmpresa) + " AND ritem = ?";
    const std::vector<Variant> params{Variant(oid)};
    // The vector holds the single value for the question mark in the statement; the company number
    // is already part of the text.
    conex().Execute(LastSQL, params);

    if (!cadastrar_agrupamento(pCargo, pOidEmpresa, oid)) throw Failure::Own(LastError);
    return oid;
  });
}

// Creates an address as an item of its own, named after its street, complement and number, and
// then its row in endereco under the same oid. Returns that oid, or -1 after a failure.
std::int32_t CBase::cadastrar_endereco(std::int32_t pRITEM, std::int32_t pRCIDADE,
                                       const std::string& pCEP, const std::string& pBAIRRO,
                                       const std::string& pCOMPLEMENTO, const std::string& pNUMERO,
                                       const std::string& pRUA, const std::string& pREFERENCIA,
                                       std::int32_t pRespCadastro) {
  return guarded("Tessela.CBase.cadastrar_endereco", -1, [&] {
    // The parameters arrive with the street last, but address_name wants it first; all three are
    // strings, so the compiler would not notice a swap.
    const std::string name = address_name(pRUA, pCOMPLEMENTO, pNUMERO);
    const std::int32_t oid = cadastrar_item(pRespCadastro, name, kAddressClass);
    if (oid == -1) throw Failure::Own(LastError);

    LastSQL = "endereco";
    auto endereco = conn().OpenTable(LastSQL, rs::adOpenKeyset, rs::adLockOptimistic);
    rows(endereco).AddNew();
    // RITEM is the item the address belongs to, while OID below is the address's own item.
    endereco->SetValue("RITEM", pRITEM);
    endereco->SetValue("RCIDADE", pRCIDADE);
    endereco->SetValue("CEP", pCEP);
    endereco->SetValue("BAIRRO", pBAIRRO);
    endereco->SetValue("COMPLEMENTO", pCOMPLEMENTO);
    endereco->SetValue("NUMERO", pNUMERO);
    endereco->SetValue("RUA", pRUA);
    endereco->SetValue("OID", oid);
    endereco->SetValue("REFERENCIA", pREFERENCIA);
    endereco->Update();
    endereco->Close();

    if (!cadastrar_classificacao(oid, kAddressCategory)) throw Failure::Own(LastError);
    return oid;
  });
}

// Rewrites the whole address: every field except the oid is replaced by what is passed, so the
// caller must supply unchanged values too. A different pRITEM moves the address to another item.
std::int32_t CBase::alterar_endereco(std::int32_t pOID, std::int32_t pRITEM, std::int32_t pRCIDADE,
                                     const std::string& pCEP, const std::string& pBAIRRO,
                                     const std::string& pCOMPLEMENTO, const std::string& pNUMERO,
                                     const std::string& pRUA, const std::string& pREFERENCIA,
                                     std::int32_t pRespCadastro) {
  return guarded("Tessela.CBase.alterar_endereco", -1, [&] {
    const std::string name = address_name(pRUA, pCOMPLEMENTO, pNUMERO);
    // The item's name is derived from the address fields, so it has to be rebuilt with each change
    // to stay in step with the row.
    if (alterar_item(pOID, pRespCadastro, Variant(name)) == -1) throw Failure::Own(LastError);

    LastSQL = "SELECT * FROM endereco WHERE oid = " + std::to_string(pOID);
    // The dynamic cursor and optimistic locking make the row editable; the assignments below go
    // into this same set.
    auto endereco =
        conn().RunSQL(LastSQL, rs::adOpenDynamic, rs::adLockOptimistic, rs::adUseServer, 0, 1, 10);
    // No test for a missing row: the first assignment fails on a set without rows.
    rows(endereco).SetValue("RITEM", pRITEM);
    endereco->SetValue("RCIDADE", pRCIDADE);
    endereco->SetValue("CEP", pCEP);
    endereco->SetValue("BAIRRO", pBAIRRO);
    endereco->SetValue("COMPLEMENTO", pCOMPLEMENTO);
    endereco->SetValue("NUMERO", pNUMERO);
    endereco->SetValue("RUA", pRUA);
    endereco->SetValue("REFERENCIA", pREFERENCIA);
    endereco->Update();
    endereco->Close();
    return pOID;
  });
}

// A communication has an oid but no item row, so the number comes from new_oid and not from
// cadastrar_item, and there is nothing to classify or group. The result is only true or false; the
// new oid is not returned.
bool CBase::cadastrar_comunicacao(std::int32_t pRITEM, std::int32_t pRTIPO, std::int32_t pRENDERECO,
                                  const std::string& pVALOR) {
  return guarded("Tessela.CBase.cadastrar_comunicacao", false, [&] {
    const std::int32_t oid = new_oid();  // stops before writing when no oid is given

    LastSQL = "comunicacao";
    auto comunicacao = conn().OpenTable(LastSQL, rs::adOpenKeyset, rs::adLockOptimistic);
    rows(comunicacao).AddNew();
    comunicacao->SetValue("RITEM", pRITEM);
    comunicacao->SetValue("RTIPO", pRTIPO);
    comunicacao->SetValue("RENDERECO", pRENDERECO);
    comunicacao->SetValue("VALOR", pVALOR);
    comunicacao->SetValue("OID", oid);
    comunicacao->Update();
    comunicacao->Close();
    return true;
  });
}

// Replaces all four fields of an existing communication, so unchanged values have to be passed
// again.
bool CBase::alterar_comunicacao(std::int32_t pOID, std::int32_t pRITEM, std::int32_t pRTIPO,
                                std::int32_t pRENDERECO, const std::string& pVALOR) {
  return guarded("Tessela.CBase.alterar_comunicacao", false, [&] {
    LastSQL =
        std::string("SELECT * FROM comunicacao ") + "WHERE " + "oid = " + std::to_string(pOID);
    auto comunicacao =
        conn().RunSQL(LastSQL, rs::adOpenDynamic, rs::adLockOptimistic, rs::adUseServer, 0, 1, 10);
    // Tested before the first assignment, so that a missing row is reported with its own message.
    // The set is closed by hand because the throw skips the Close at the end.
    if (rows(comunicacao).IsEOF()) {
      comunicacao->Close();
      throw Failure::Own("A comunicação que está sendo alterada não existe!");
    }
    comunicacao->SetValue("RITEM", pRITEM);
    comunicacao->SetValue("RTIPO", pRTIPO);
    comunicacao->SetValue("RENDERECO", pRENDERECO);
    comunicacao->SetValue("VALOR", pVALOR);
    comunicacao->Update();
    comunicacao->Close();
    return true;
  });
}

// Makes the six members callable by name. Conversions run inside the lambdas, before the member
// and its guarded block are entered, so a failing conversion does not turn into the member's -1 or
// false.
static const CBase::Members kMembers([](TableBuilder<CBase>& b) {
  using VT = VarType;
  // The responsible person defaults to 1 in the four contact and address members when a late-bound
  // caller leaves it out; the communication members have no such parameter.
  const Optional one = Variant(1);
  b.method("cadastrar_contato",
           {in("pNomeContato", VT::String), in("pCargo", VT::Long), in("pOidEmpresa", VT::Long),
            opt("pRespCadastro", VT::Long, one)},
           [](CBase& c, CallArgs& a) {
             return Variant(c.cadastrar_contato(a[0]->to_string(), a[1]->to_long(), a[2]->to_long(),
                                                a[3]->to_long()));
           })
      .method(
          "alterar_contato",
          {in("pOID", VT::String), in("pNomeContato", VT::String), in("pCargo", VT::Long),
           in("pOidEmpresa", VT::Long), opt("pRespCadastro", VT::Long, one)},
          [](CBase& c, CallArgs& a) {
            // The oid stays text up to this call, unlike in the other members, so its conversion
            // takes place inside alterar_contato and a bad one gives -1.
            return Variant(c.alterar_contato(a[0]->to_string(), a[1]->to_string(), a[2]->to_long(),
                                             a[3]->to_long(), a[4]->to_long()));
          })
      .method("cadastrar_endereco",
              {in("pRITEM", VT::Long), in("pRCIDADE", VT::Long), in("pCEP", VT::String),
               in("pBAIRRO", VT::String), in("pCOMPLEMENTO", VT::String), in("pNUMERO", VT::String),
               in("pRUA", VT::String), in("pREFERENCIA", VT::String),
               opt("pRespCadastro", VT::Long, one)},
              [](CBase& c, CallArgs& a) {
                return Variant(
                    c.cadastrar_endereco(a[0]->to_long(), a[1]->to_long(), a[2]->to_string(),
                                         a[3]->to_string(), a[4]->to_string(), a[5]->to_string(),
                                         a[6]->to_string(), a[7]->to_string(), a[8]->to_long()));
              })
      .method("alterar_endereco",
              {in("pOID", VT::Long), in("pRITEM", VT::Long), in("pRCIDADE", VT::Long),
               in("pCEP", VT::String), in("pBAIRRO", VT::String), in("pCOMPLEMENTO", VT::String),
               in("pNUMERO", VT::String), in("pRUA", VT::String), in("pREFERENCIA", VT::String),
               opt("pRespCadastro", VT::Long, one)},
              [](CBase& c, CallArgs& a) {
                // Ten arguments are matched by position alone, six of them neighbouring strings. A
                // change in the order of the list above has to be repeated here, as the compiler
                // would accept a mix-up.
                return Variant(c.alterar_endereco(
                    a[0]->to_long(), a[1]->to_long(), a[2]->to_long(), a[3]->to_string(),
                    a[4]->to_string(), a[5]->to_string(), a[6]->to_string(), a[7]->to_string(),
                    a[8]->to_string(), a[9]->to_long()));
              })
      .method("cadastrar_comunicacao",
              {in("pRITEM", VT::Long), in("pRTIPO", VT::Long), in("pRENDERECO", VT::Long),
               in("pVALOR", VT::String)},
              [](CBase& c, CallArgs& a) {
                return Variant(c.cadastrar_comunicacao(a[0]->to_long(), a[1]->to_long(),
                                                       a[2]->to_long(), a[3]->to_string()));
              })
      .method(
          "alterar_comunicacao",
          {in("pOID", VT::Long), in("pRITEM", VT::Long), in("pRTIPO", VT::Long),
           in("pRENDERECO", VT::Long), in("pVALOR", VT::String)},
          [](CBase& c, CallArgs& a) {
            return Variant(c.alterar_comunicacao(a[0]->to_long(), a[1]->to_long(), a[2]->to_long(),
                                                 a[3]->to_long(), a[4]->to_string()));
          });
});

}  // namespace tessela
