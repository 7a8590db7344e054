// The one exception type of the system: a 32-bit number and a description.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

#include "core/export.h"

namespace tessela {

class TESSELA_API Failure : public std::exception {
 public:
  // `sqlstate` and `native_error` are a database's own diagnosis of the failure (the
  // five-character SQLSTATE and the engine's code); empty and 0 for every other failure.
  Failure(std::int32_t number, std::string description, std::string sqlstate = {},
          std::int32_t native_error = 0)
      : number_(number),
        description_(std::move(description)),
        sqlstate_(std::move(sqlstate)),
        native_error_(native_error) {}
  std::int32_t number() const noexcept { return number_; }
  const std::string& description() const noexcept { return description_; }
  const std::string& sqlstate() const noexcept { return sqlstate_; }
  std::int32_t native_error() const noexcept { return native_error_; }
  const char* what() const noexcept override { return description_.c_str(); }

  // "number - description", the LastError form.
  std::string text() const { return std::to_string(number_) + " - " + description_; }

  static Failure Overflow() { return {6, "Estouro"}; }
  static Failure TypeMismatch() { return {13, "Tipos incompatíveis"}; }
  static Failure NoObject() { return {91, "Objeto não definido"}; }
  static Failure NoRequest() { return {91, "Nenhuma requisição de página em andamento"}; }
  static Failure InvalidArgument() { return {5, "Argumento inválido"}; }
  static Failure NoCurrentRow() { return {3021, "Não há registro atual"}; }
  static Failure Own(std::string message) { return {1001, std::move(message)}; }

 private:
  std::int32_t number_;
  std::string description_;
  std::string sqlstate_;
  std::int32_t native_error_;
};

// Database error numbers of the record-set layer.
namespace dberr {
inline constexpr std::int32_t kSyntax = -2147217900;
inline constexpr std::int32_t kIntegrity = -2147217873;
inline constexpr std::int32_t kUnknownObject = -2147217865;
inline constexpr std::int32_t kRowChanged = -2147217864;
inline constexpr std::int32_t kTimeout = -2147217871;
inline constexpr std::int32_t kTruncated = -2147217833;  // a text longer than its column
inline constexpr std::int32_t kOther = -2147467259;
}  // namespace dberr

// Maps any exception in flight to a Failure; call only inside a catch block.
TESSELA_API Failure current_failure();

}  // namespace tessela
