#include "records/cbase.h"

#include <vector>

#include "component/registry.h"

namespace tessela {
namespace {
std::vector<CBase::MemberGroup>& groups() {
  static std::vector<CBase::MemberGroup> g;
  return g;
}
const ClassRegistrar<CBase> kRegistrar("Tessela.CBase");
}  // namespace

CBase::Members::Members(MemberGroup group) { groups().push_back(group); }

CBase::CBase() = default;
CBase::~CBase() = default;

const DispatchTable* CBase::dispatch() const {
  static const DispatchTable table = [] {
    DispatchTable t("Tessela.CBase");
    TableBuilder<CBase> b(t);
    for (auto g : groups()) g(b);
    return t;
  }();
  return &table;
}

}  // namespace tessela
