// Lets GoogleTest print a Variant as its type and text instead of its bytes.
#pragma once
#include <ostream>

#include "core/variant.h"

namespace tessela {

inline void PrintTo(const Variant& v, std::ostream* os) {
  *os << type_name(v.type());
  if (v.is_empty() || v.is_null()) return;
  try {
    *os << "(" << v.to_string() << ")";
  } catch (...) {
    *os << "(?)";
  }
}

}  // namespace tessela
