// CBase: the business-record class. Its members live in one file per subject
// (records/*.cpp, and the formatting members over format/); each file adds its late-bound
// members to the class's dispatch table through a CBase::Members registrar.
#pragma once
#include <cstdint>
#include <string>

#include "component/dispatch.h"
#include "conn/cconn.h"
#include "conn/data_object.h"
#include "core/failure.h"
#include "core/variant.h"

namespace tessela {

class TESSELA_API CBase : public DataObject {
 public:
  CBase();            // creates its own unopened CConn in oConn
  ~CBase() override;  // releases oConn (without closing it), then Free_BuiltInAspObjects
  const DispatchTable* dispatch() const override;

  // The CConn used for all SQL; callers may replace it with an opened one of their own.
  // Setting fails with 13 for a value that is no CConn.
  Ref<CConn> oConn;

  // Adds a group of members to CBase's dispatch table (at static initialisation):
  //   static const CBase::Members kMembers([](TableBuilder<CBase>& b) { b.method(...); });
  using MemberGroup = void (*)(TableBuilder<CBase>&);
  struct Members {
    explicit Members(MemberGroup group);
  };

  // ---- Formatting members (one line each over format/) ----
  // See format/numbers.h and format/barcode.h: same results, same failures.

  std::string CompleteWith(const std::string& data, std::int16_t Size, std::int16_t Side = 1,
                           const std::string& Complemento = " ");
  std::string Format_Number(const std::string& valor, const std::string& tipo);
  bool fCalcularDV10_GeralArrecadacao(std::string& sCodigoBarra);
  bool fCalcularDV11_Cobranca(std::string& sCodigoBarra);
  bool fCalcularDV10_Cobranca(const std::string& sCodigoBarra);

  // ---- Record members: object identifiers and items ----
  // Each returns its failure result after a reported failure (never throws, unless even the
  // report cannot be written into the page).

  // A new oid from the database's atualoid procedure (one call each, unique across all
  // tables; LastSQL left as it was); -1 after a reported failure, a procedure answering -1
  // included.
  std::int32_t Gerar_Oid();
  // Adds an item row and returns its oid (pOID 7: a fresh one from Gerar_Oid); absent dates
  // are the time of the call, an ATUALIZADOPOR of -1 is pCRIADOPOR. -1 after a reported
  // failure (a date that does not convert fails before anything is written; an explicit
  // pOID of -1 is refused).
  std::int32_t cadastrar_item(std::int32_t pCRIADOPOR, const std::string& pNOME, std::int32_t pCID,
                              std::int32_t pOID = 7, std::int32_t pRESCOPO = 7,
                              const Optional& pCRIADOEM = std::nullopt,
                              const Optional& pATUALIZADOEM = std::nullopt,
                              std::int32_t pATUALIZADOPOR = -1, const std::string& pOBSERVACAO = "",
                              const std::string& pCODIGO = "", std::int16_t pEXCLUIDO = 0);
  // Rewrites item pOID: ATUALIZADOPOR always, ATUALIZADOEM to the given date or the time of
  // the call, each other argument only when present. Returns pOID; -1 after a reported
  // failure (no such item, a present value that does not convert: nothing saved).
  std::int32_t alterar_item(std::int32_t pOID, std::int32_t pATUALIZADOPOR,
                            const Optional& pNOME = std::nullopt,
                            const Optional& pRESCOPO = std::nullopt,
                            const Optional& pATUALIZADOEM = std::nullopt,
                            const Optional& pOBSERVACAO = std::nullopt,
                            const Optional& pCODIGO = std::nullopt);
  // True after the deletion is recorded in excluido (and, with pDeixarNaLixeira false, every
  // excluido row of pOID removed again); false after a reported failure.
  bool excluir_item(const std::string& pNOME, const std::string& pCODIGO, std::int32_t pEXCLUIDOPOR,
                    const Date& pEXCLUIDOEM, std::int32_t pRAPLICATIVO, std::int32_t pCID,
                    std::int32_t pOID, bool pDeixarNaLixeira = true);
  // The item's name; "(Indeterminado)" when there is no such item or after a reported
  // failure (a NULL name).
  std::string fObterNomeItem(std::int32_t pOidItem);

  // ---- Record members: additives and parameters ----
  // The value column of an additive type: "NVALOR", "DTVALOR", "LSVALOR" for 1014 to 1016,
  // "SVALOR" for any other type. Cannot fail.
  std::string tipo_aditivo(std::int32_t tipo) const;
  // Write DADO as the additive RDEFINICAO of item RITEM, in the column of the definition's
  // type, the other three value columns NULL. cadastrar_aditivo always adds a row;
  // alterar_aditivo changes the first existing one, or adds one when CRIAR_SE_NAO_HOUVER.
  // True on success, false after a reported failure.
  bool cadastrar_aditivo(std::int32_t RITEM, std::int32_t RDEFINICAO, const Variant& DADO);
  bool alterar_aditivo(std::int32_t RITEM, std::int32_t RDEFINICAO, const Variant& DADO,
                       bool CRIAR_SE_NAO_HOUVER = true);
  // The parameter whose category has the internal name pNOMEINTERNO (upper-cased), for item
  // pOidItem or else item 1, as text without surrounding blanks (DTVALOR when pTipo is "D",
  // else SVALOR); "" when neither item has it; "-1" after a reported failure, which includes
  // a name found on more than one category or a category with more than one definition.
  std::string fObterValorParametro(const std::string& pNOMEINTERNO, std::int32_t pOidItem = 1,
                                   const std::string& pTipo = "S");
  // The open record set of the application's labels (controle, valor), owned by the caller;
  // none after a failure (reported, LastError left as it was).
  Ref<rs::Recordset> fObterRotuloCpo(std::int32_t RAPLICATIVO);

  // ---- Groupings, classifications, categories and numbering ----
  // Adds one link row (agrupamento, classificacao) under a fresh oid: true, or false after a
  // reported failure.
  bool cadastrar_agrupamento(std::int32_t RPAPEL, std::int32_t RGRUPO, std::int32_t RITEM);
  bool cadastrar_classificacao(std::int32_t RITEM, std::int32_t RCATEGORIA);
  // Adds a category under pRSUPER (pOID 7: a fresh oid; no name: "CAT" and the oid) and
  // returns its oid; -1 after a reported failure (an explicit pOID of -1 included).
  std::int32_t cadastrar_categoria(std::int32_t pRSUPER, const std::string& pNOMEINTERNO = "",
                                   std::int32_t pOID = 7);
  // The next number of the series CODIGO (stored as a chaveunica row "##CODIGO##n"; the
  // first number follows the parameter NOME_INTERNO when one is named), wrapped into 1..Max
  // unless Max is -1 (0 when Max is 0); -1 after a reported failure.
  std::int32_t fObterNovoNumOrd(const std::string& CODIGO, const std::string& NOME_INTERNO = "",
                                std::int32_t Max = -1);

  // ---- Helpers of the record members (use inside a guarded body) ----
  // A fresh oid from Gerar_Oid; after its reported failure, throws Failure 1001 with the
  // LastError it left, so that the caller stops before writing and reports again.
  std::int32_t new_oid();
  // An oid argument of the writers: 7 asks for new_oid(), -1 fails with 1001 (never stored),
  // any other value is used as given.
  std::int32_t oid_or_new(std::int32_t pOID);
  // Whether a chaveunica row holds `descricao` (the numbering's check after a refused save).
  bool number_taken(const std::string& descricao);
  // The CConn in oConn, and its open connection; Failure 91 when there is none.
  CConn& conn();
  rs::Connection& conex();
  // The record set a RunSQL or OpenTable gave; Failure 91 when it gave none (it reported).
  static rs::Recordset& rows(const Ref<rs::Recordset>& set);

  // ---- Contacts, addresses and communications ----
  // Each returns its failure result (-1, or false for the communications) after a reported
  // failure; a failing nested operation is reported again here as 1001 with its LastError.

  // The new contact's oid: its item (class 45), pessoa and pessoafisica rows, its
  // classification under 1000 and its grouping under the company in the role pCargo; -1
  // after a reported failure.
  std::int32_t cadastrar_contato(const std::string& pNomeContato, std::int32_t pCargo,
                                 std::int32_t pOidEmpresa, std::int32_t pRespCadastro = 1);
  // Renames the contact and replaces its job-title links to the company by one in the role
  // pCargo; returns pOID as a number, -1 after a reported failure (a pOID that is no number
  // fails before any write).
  std::int32_t alterar_contato(const std::string& pOID, const std::string& pNomeContato,
                               std::int32_t pCargo, std::int32_t pOidEmpresa,
                               std::int32_t pRespCadastro = 1);
  // The new address's oid: its item (class 26, named street, complement and number), its
  // endereco row and its classification under 1066; -1 after a reported failure.
  std::int32_t cadastrar_endereco(std::int32_t pRITEM, std::int32_t pRCIDADE,
                                  const std::string& pCEP, const std::string& pBAIRRO,
                                  const std::string& pCOMPLEMENTO, const std::string& pNUMERO,
                                  const std::string& pRUA, const std::string& pREFERENCIA,
                                  std::int32_t pRespCadastro = 1);
  // Renames the address item and rewrites its endereco row; returns pOID, -1 after a
  // reported failure (a missing item or endereco row is one).
  std::int32_t alterar_endereco(std::int32_t pOID, std::int32_t pRITEM, std::int32_t pRCIDADE,
                                const std::string& pCEP, const std::string& pBAIRRO,
                                const std::string& pCOMPLEMENTO, const std::string& pNUMERO,
                                const std::string& pRUA, const std::string& pREFERENCIA,
                                std::int32_t pRespCadastro = 1);
  // Adds one comunicacao row under a new oid (no item row); true, false after a failure.
  bool cadastrar_comunicacao(std::int32_t pRITEM, std::int32_t pRTIPO, std::int32_t pRENDERECO,
                             const std::string& pVALOR);
  // Rewrites the comunicacao row pOID; false when there is none or after another failure.
  bool alterar_comunicacao(std::int32_t pOID, std::int32_t pRITEM, std::int32_t pRTIPO,
                           std::int32_t pRENDERECO, const std::string& pVALOR);

  // ---- Usage sessions ----
  // Opens an application session on the workstation, inside an open usage session of
  // another application there when one exists, else inside a new one; logs the start and
  // returns the application session's oid, 0 after a reported failure.
  std::int32_t Iniciar_Sessao_Uso(std::int32_t rUsuario, const std::string& Estacao,
                                  std::int32_t OidAplicativo);
  // Closes the open application session OIDSessaoApp and its open usage session (SITUACAO
  // becomes Motivo) and logs the end; true also when none is open, false after a failure.
  bool Finalizar_Sessao_Uso(std::int32_t OIDSessaoApp, std::int16_t Motivo = 2);

  // ---- Accounting account lookups ----
  // The account associated with the item in the chart for the source and category (7 in an
  // association matches every value; the highest category, then source, wins); 0 when none,
  // 0 after a reported failure.
  std::int32_t fBuscarContaAssociada(std::int32_t p_rPlanoDeContas, std::int32_t p_rItem,
                                     std::int32_t p_rFonteDoValor, std::int32_t p_rCategoria);
  // The item's analytic account (category 12493) under the synthetic account; 0 when none,
  // -1 after a reported failure.
  std::int32_t fBuscarContaAnalitica(std::int32_t p_OidItem, std::int32_t p_OidContaSintetica);
  // The account's hierarchical number without surrounding blanks; empty when the account is
  // missing and after a reported failure (a NULL number is one).
  std::string fObterCodContaContabil(std::int32_t OidContaContabil);

  // ---- Other record members (added by their files) ----
};

}  // namespace tessela
