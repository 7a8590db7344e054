/*
 * Builds the table of CBase's late-bound members on first use from groups that the class's other
 * files hand in during static initialisation, and gives each object its own connection object. The
 * table is built once, so a group added after that would not appear in it.
 */
#include "records/cbase.h"

#include <vector>

#include "component/registry.h"

namespace tessela {
namespace {
std::vector<CBase::MemberGroup>& groups() {
  // A function-local static exists from the first call on, so registrars in other files can add to
  // it whatever the order of static initialisation.
  static std::vector<CBase::MemberGroup> g;
  return g;
}
const ClassRegistrar<CBase> kRegistrar("Tessela.CBase");
}  // namespace

CBase::Members::Members(MemberGroup group) { groups().push_back(group); }

CBase::CBase() : oConn(make<CConn>()) {}

CBase::~CBase() {
  oConn.reset();
  Free_BuiltInAspObjects();
}

const DispatchTable* CBase::dispatch() const {
  static const DispatchTable table = [] {
    DispatchTable t("Tessela.CBase");
    TableBuilder<CBase> b(t);
    b.prop("oConn", VarType::Object, [](CBase& o) { return Variant(o.oConn); },
           [](CBase& o, const Variant& v) { o.oConn = conn_from_variant(v); });
    add_shared_members(b, SharedMembers{});
    for (auto g : groups()) g(b);
    return t;
  }();
  return &table;
}

}  // namespace tessela
