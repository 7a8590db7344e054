// The class registry: creates the public classes by name ("Tessela.CConn"), case ignored.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/object.h"

namespace tessela {

using Factory = std::function<Ref<Object>()>;

// Registers a creatable class; a later registration of the same name replaces it.
TESSELA_API void register_class(std::string name, Factory factory);

// Creates an object by class name. Throws Failure 429 for an unknown name.
TESSELA_API Ref<Object> CreateObject(std::string_view name);

// The registered names, in registration order.
TESSELA_API std::vector<std::string> registered_classes();

// Registers T under `name` at static-initialisation time:
//   static const ClassRegistrar<CConn> kReg("Tessela.CConn");
template <class T>
struct ClassRegistrar {
  explicit ClassRegistrar(std::string name) {
    register_class(std::move(name), [] { return Ref<Object>(make<T>()); });
  }
};

}  // namespace tessela
