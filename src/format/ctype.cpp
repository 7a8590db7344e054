#include "format/ctype.h"

#include "component/dispatch.h"
#include "component/registry.h"
#include "format/numbers.h"

namespace tessela {
namespace {
const ClassRegistrar<CType> kRegistrar("Tessela.CType");
}  // namespace

double CType::myCDbl(const std::string& sValor) const { return format::myCDbl(sValor); }

const DispatchTable* CType::dispatch() const {
  static const DispatchTable table = [] {
    DispatchTable t("Tessela.CType");
    TableBuilder<CType>(t).method(
        "myCDbl", {ref("sValor", VarType::String)},
        [](CType& c, CallArgs& a) { return Variant(c.myCDbl(a[0]->to_string())); });
    return t;
  }();
  return &table;
}

}  // namespace tessela
