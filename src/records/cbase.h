// CBase: the business-record class. Its members live in one file per subject
// (records/*.cpp, and the formatting members over format/); each file adds its late-bound
// members to the class's dispatch table through a CBase::Members registrar.
#pragma once
#include <cstdint>
#include <string>

#include "component/dispatch.h"
#include "conn/cconn.h"
#include "conn/data_object.h"
#include "core/variant.h"

namespace tessela {

class CBase : public DataObject {
 public:
  CBase();     // creates its own unopened CConn in oConn
  ~CBase() override;  // releases oConn (without closing it), then Free_BuiltInAspObjects
  const DispatchTable* dispatch() const override;

  // The CConn used for all SQL; callers may replace it with an opened one of their own.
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
  std::int32_t Gerar_Oid();
  std::int32_t cadastrar_item(std::int32_t pCRIADOPOR, const std::string& pNOME, std::int32_t pCID,
                              std::int32_t pOID = 7, std::int32_t pRESCOPO = 7,
                              const Optional& pCRIADOEM = std::nullopt,
                              const Optional& pATUALIZADOEM = std::nullopt,
                              std::int32_t pATUALIZADOPOR = -1, const std::string& pOBSERVACAO = "",
                              const std::string& pCODIGO = "", std::int16_t pEXCLUIDO = 0);
  std::int32_t alterar_item(std::int32_t pOID, std::int32_t pATUALIZADOPOR,
                            const Optional& pNOME = std::nullopt,
                            const Optional& pRESCOPO = std::nullopt,
                            const Optional& pATUALIZADOEM = std::nullopt,
                            const Optional& pOBSERVACAO = std::nullopt,
                            const Optional& pCODIGO = std::nullopt);

  // ---- Groupings, classifications, categories and numbering ----
  bool cadastrar_agrupamento(std::int32_t RPAPEL, std::int32_t RGRUPO, std::int32_t RITEM);
  bool cadastrar_classificacao(std::int32_t RITEM, std::int32_t RCATEGORIA);

  // ---- Other record members (added by their files) ----
};

}  // namespace tessela
