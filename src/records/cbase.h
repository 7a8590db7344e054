// CBase: the business-record class. Its members live in one file per subject
// (records/*.cpp, and the formatting members over format/); each file adds its late-bound
// members to the class's dispatch table through a CBase::Members registrar.
#pragma once
#include <string>

#include "component/dispatch.h"
#include "core/object.h"
#include "core/variant.h"

namespace tessela {

class CBase : public Object {
 public:
  CBase();
  ~CBase() override;
  const DispatchTable* dispatch() const override;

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

  // ---- Record members ----
};

}  // namespace tessela
