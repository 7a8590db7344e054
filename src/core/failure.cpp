/*
 * Turns the exception in flight into a Failure; without one in flight, the bare rethrow calls
 * std::terminate.
 */
#include "core/failure.h"

#include <new>

namespace tessela {

Failure current_failure() {
  try {
    throw;
  } catch (const Failure& f) {
    return f;
  } catch (const std::bad_alloc&) {
    return {7, "Memória insuficiente"};
  } catch (const std::exception& e) {
    return {dberr::kOther, e.what()};
  } catch (...) {
    return {dberr::kOther, "Erro desconhecido"};
  }
}

}  // namespace tessela
