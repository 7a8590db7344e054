// CBase: the business-record class. Its members live in one file per subject
// (records/*.cpp, and the formatting members over format/); each file adds its late-bound
// members to the class's dispatch table through a CBase::Members registrar.
#pragma once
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

  // ---- Record members ----
};

}  // namespace tessela
