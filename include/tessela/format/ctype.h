// CType: reads numbers written with a decimal point (created as "Tessela.CType"). It holds no
// state; myCDbl is format::myCDbl (format/numbers.h) and throws what it throws.
#pragma once
#include <string>

#include "core/object.h"

namespace tessela {

class TESSELA_API CType : public Object {
 public:
  const DispatchTable* dispatch() const override;

  double myCDbl(const std::string& sValor) const;
};

}  // namespace tessela
