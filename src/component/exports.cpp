// The four entry points of an in-process component server. Each only hands over to the
// registry. HRESULT-style results: 0 = S_OK, 1 = S_FALSE.
#include <cstring>

#include "component/registry.h"
#include "core/export.h"
#include "core/failure.h"

namespace {
constexpr long kOk = 0;
constexpr long kFalse = 1;
constexpr long kClassNotAvailable = static_cast<long>(0x80040111L);
constexpr long kPointer = static_cast<long>(0x80004003L);
}  // namespace

extern "C" {

// Classes register themselves when the library loads; there is no system registry to write.
TESSELA_API long DllRegisterServer() {
  return kOk;
}
TESSELA_API long DllUnregisterServer() {
  return kOk;
}

// Creates an object of the named class and hands back one reference in *out, which the
// caller lets go with tessela::Object::release().
TESSELA_API long DllGetClassObject(const char* name, void** out) {
  if (!name || !out) return kPointer;
  *out = nullptr;
  try {
    tessela::Ref<tessela::Object> o = tessela::CreateObject(name);
    o->add_ref();
    *out = o.get();
    return kOk;
  } catch (...) {
    return kClassNotAvailable;
  }
}

TESSELA_API long DllCanUnloadNow() {
  return tessela::Object::live_objects() == 0 ? kOk : kFalse;
}
}
