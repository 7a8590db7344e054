// The record-set layer's own refusals, with the numbers classic callers know.
#pragma once
#include <string>

#include "core/failure.h"

namespace tessela::rs {

inline Failure closed_failure() {
  return {3704, "A operação não é permitida quando o objeto está fechado"};
}
inline Failure open_failure() {
  return {3705, "A operação não é permitida quando o objeto está aberto"};
}
inline Failure not_found_failure(const std::string& name) {
  return {3265, "Item não encontrado na coleção: " + name};
}
inline Failure lost_connection_failure() {
  return {dberr::kOther,
          "O servidor deixou de responder e a conexão não pode mais ser usada "
          "(conexão perdida); feche-a e abra-a de novo"};
}
inline Failure not_updatable_failure(const std::string& why) {
  return {3251, "O conjunto de registros não permite esta atualização: " + why};
}

}  // namespace tessela::rs
