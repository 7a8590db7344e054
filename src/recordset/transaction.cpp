#include "recordset/transaction.h"

#include "recordset/providers/provider.h"

namespace tessela::rs {

Transaction::Transaction(ProviderConnection& connection)
    : connection_(connection), level_(connection.begin_transaction()) {}

Transaction::~Transaction() {
  // A level its holder ended meanwhile (or a failed commit rolled back) is not rolled back
  // again: that would end the caller's own level.
  if (done_ || connection_.transaction_level() != level_) return;
  try {
    connection_.rollback_transaction();
  } catch (...) {
  }
}

void Transaction::commit() {
  connection_.commit_transaction();
  done_ = true;
}

}  // namespace tessela::rs
