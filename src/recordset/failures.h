// The record-set layer's own refusals, with the numbers classic callers know.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace tessela::rs {

inline Failure closed_failure() {
  return {3704, "A operação não é permitida quando o objeto está fechado"};
}
inline Failure open_failure() {
  return {3705, "A operação não é permitida quando o objeto está aberto"};
}
// Close with a new or changed row not yet written (Update) nor dropped (CancelUpdate).
inline Failure pending_edit_failure() {
  return {3219, "Operação não permitida neste contexto"};
}
inline Failure not_found_failure(const std::string& name) {
  return {3265, "Item não encontrado na coleção: " + name};
}
// A text longer than its column's declared width, as every engine refuses it.
inline Failure truncated_failure(const std::string& column, int width) {
  return {dberr::kTruncated, "Os dados de texto seriam truncados: coluna " + column + " aceita " +
                                 std::to_string(width) + " caracteres"};
}
inline Failure lost_connection_failure() {
  return {dberr::kOther,
          "O servidor deixou de responder e a conexão não pode mais ser usada "
          "(conexão perdida); feche-a e abra-a de novo"};
}
// CommitTrans or RollbackTrans with no transaction open (the number OLE DB gives).
inline Failure no_transaction_failure() {
  return {-2147168242, "Nenhuma transação está ativa"};
}
inline Failure no_transactions_failure() {
  return {3251, "O provedor não dá suporte a transações neste banco de dados"};
}
// A text with `markers` ? markers given another number of values.
inline Failure marker_count_failure(std::size_t markers, std::size_t values) {
  return {dberr::kOther, "O comando tem " + std::to_string(markers) +
                             " marcador(es) de parâmetro (?) e recebeu " + std::to_string(values) +
                             " valor(es)"};
}
inline Failure changed_shape_failure(std::string_view table) {
  return {dberr::kOther,
          "A tabela " + std::string(table) + " mudou de estrutura enquanto estava aberta"};
}
// An argument out of the range a member takes (a page, a position, a bookmark, field and value
// lists of different lengths).
inline Failure argument_failure(const std::string& what) {
  return {3001,
          "Os argumentos são do tipo errado, estão fora do intervalo aceitável ou estão em "
          "conflito: " +
              what};
}
// A move backward, or to the last row, on a forward-only set.
inline Failure backward_failure() {
  return {-2147217884,
          "O conjunto de registros não permite buscar para trás (cursor somente "
          "para a frente)"};
}
// A field read or a change of the current row after it was deleted.
inline Failure deleted_row_failure() {
  return {-2147217885, "A linha atual foi excluída"};
}
// A Filter, Find or Sort text that cannot be read or evaluated.
inline Failure criteria_failure(std::string_view text) {
  return argument_failure("o critério \"" + std::string(text) + "\" não pode ser avaliado");
}
// What needs the database, on a set whose connection was taken away (ActiveConnection nothing).
inline Failure disconnected_failure() {
  return {3709,
          "A conexão não pode ser usada para executar esta operação: o conjunto de registros "
          "está desconectado"};
}
// UpdateBatch after every row was tried, when `rows` of them were changed or deleted meanwhile.
inline Failure batch_conflict_failure(std::size_t rows) {
  return {dberr::kRowChanged,
          std::to_string(rows) +
              " linha(s) do lote não foram salvas: foram alteradas ou "
              "excluídas desde que foram lidas (veja Status e UnderlyingValue)"};
}
// Resync after every row was read again, when `rows` of them were no longer in the database.
inline Failure resync_deleted_failure(std::size_t rows) {
  return {-2147217885, std::to_string(rows) +
                           " linha(s) foram excluídas no banco de dados desde que foram lidas"};
}
inline Failure not_capable_failure(const std::string& what) {
  return {3251, "O conjunto de registros não é capaz desta operação: " + what};
}
inline Failure not_updatable_failure(const std::string& why) {
  return {3251, "O conjunto de registros não permite esta atualização: " + why};
}

// A construct of the SQL Server dialect that an engine does not carry, named with the engine:
// "TOP ... PERCENT não é suportado no SQLite".
inline Failure unsupported_failure(std::string_view construct, std::string_view engine) {
  return {dberr::kSyntax, std::string(construct) + " não é suportado no " + std::string(engine)};
}
// Runs a member's body; a failure of it is noted in the connection's Errors (when there is a
// connection) with `source`, the failing object, and goes on to the caller.
template <class C, class F>
decltype(auto) noting(C* conn, std::string_view source, F&& body) {
  try {
    return body();
  } catch (...) {
    if (conn) conn->note_failure(current_failure(), source);
    throw;
  }
}

// Refuses a statement text (or a table name) that no provider would run as written: one
// holding a NUL byte (5; every engine would stop reading there), and one of nothing but blanks
// and comments or semicolons (dberr::kSyntax, as the servers refuse it; SQLite would give an
// empty set).
void check_statement_text(std::string_view text);
// Whether a text holds more than one statement (blanks, comments and empty ones aside).
bool several_statements(std::string_view text);

}  // namespace tessela::rs
