// Stored procedures on SQLite: the procedure of that name in tessela_procedures is one
// statement (or a few) whose first result row fills the output parameters by name; its
// inputs are bound by name (@name, :name or $name).
#include <sqlite3.h>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/providers/sqlite/dialect.h"
#include "recordset/providers/sqlite/error.h"
#include "recordset/providers/sqlite/session.h"
#include "recordset/recordset.h"
#include "recordset/transaction.h"

namespace tessela::rs::sqlite {

namespace {
// Strips one leading marker sign, so that @Total, :total and a result column named total meet in
// the comparisons below, which ignore case.
std::string_view bare_name(std::string_view name) {
  if (!name.empty() && (name[0] == '@' || name[0] == ':' || name[0] == '$')) name.remove_prefix(1);
  return name;
}

Failure not_found(std::string_view name, const char* why = "") {
  return Failure(dberr::kSyntax,
                 "Procedimento armazenado não encontrado: " + std::string(name) + why);
}
}  // namespace

void Session::call_procedure(std::string_view name, std::span<const Ref<Parameter>> params) {
  Call call(*this);
  auto is_input = [](const Parameter& p) {
    return p.Direction == adParamInput || p.Direction == adParamInputOutput;
  };
  // Outputs start as null, so one that no result column names does not keep a value from before
  // the call.
  for (const auto& p : params)
    if (!is_input(*p)) p->Value = Variant::null();
  // Inside a caller's transaction this is a savepoint of it, which holds the lock already.
  Transaction transaction(*this);
  std::string body;
  try {
    Prepared& look = native_.get(db_, "SELECT body FROM tessela_procedures WHERE name = ?", false);
    sqlite3_stmt* st = look.part(0);
    ResetOnExit reset(st);
    check(sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC), db_);
    int rc = sqlite3_step(st);
    check(rc, db_);
    // The text is copied out, because the column's memory is no longer valid once the reset at the
    // end of this block has run.
    if (rc == SQLITE_ROW)
      body = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    else
      throw not_found(name);
  } catch (const Failure& f) {
    // A missing table arrives as kUnknownObject and gets the longer message; the not_found()
    // thrown above carries kSyntax and passes through unchanged.
    if (f.number() != dberr::kUnknownObject) throw;
    throw not_found(name, " (o banco não tem a tabela tessela_procedures)");
  }
  bool filled = false;
  Prepared& statements = translated_.get(db_, body, true);
  for (std::size_t part = 0; sqlite3_stmt* st = statements.part(part); ++part) {
    ResetOnExit reset(st);
    // SQLite numbers markers from 1 and gives a name used twice in one part a single index, so it
    // is bound once per part.
    for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i) {
      const char* marker = sqlite3_bind_parameter_name(st, i);
      if (!marker) {
        throw Failure(dberr::kOther,
                      "O procedimento " + std::string(name) +
                          " usa um marcador ? sem nome; as entradas vão por nome (@nome)");
      }
      // The search does not stop at a hit: of two inputs with the same name the last one is bound.
      const Parameter* given = nullptr;
      for (const auto& p : params)
        if (is_input(*p) && text::iequals(bare_name(p->Name), bare_name(marker))) given = p.get();
      if (!given) {
        throw Failure(dberr::kOther, "O procedimento " + std::string(name) +
                                         " espera o parâmetro " + marker +
                                         ", que o comando não deu");
      }
      bind_value(db_, st, i, given->Value);
    }
    int rc = sqlite3_step(st);
    // Only the first row of the first part that yields one fills the outputs; later rows and parts
    // are still stepped to the end for their effects.
    if (rc == SQLITE_ROW && !filled) {
      filled = true;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const char* name_of_column = sqlite3_column_name(st, c);
        std::string_view column = name_of_column ? name_of_column : "";
        for (const auto& p : params) {
          if (is_input(*p) && p->Direction != adParamInputOutput) continue;
          if (!text::iequals(bare_name(p->Name), bare_name(column))) continue;
          // A fresh set for each cell, so the cell just read is at index 0.
          ResultSet one;
          append_cell(st, c, one);
          p->Value = to_variant(one.cells[0], one.text(one.cells[0]),
                                declared_type(sqlite3_column_decltype(st, c)));
        }
      }
    }
    while (rc == SQLITE_ROW) rc = sqlite3_step(st);
    check(rc, db_);
  }
  // Reached only when every part has run to its end; a Failure from one of them leaves before the
  // commit.
  transaction.commit();
}

TransactionTexts Session::transaction_texts() const {
  return kTransactionTexts;
}

}  // namespace tessela::rs::sqlite
