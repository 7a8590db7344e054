// A transaction for the length of a scope: commit() ends it; leaving the scope otherwise
// rolls it back. Inside a transaction already open on the connection (a caller's BeginTrans)
// it is a savepoint of that one, so that only its own work is undone.
#pragma once

namespace tessela::rs {

class ProviderConnection;

class Transaction {
 public:
  // Begins; fails as the connection's begin_transaction does.
  explicit Transaction(ProviderConnection& connection);
  // Rolls back unless committed. Never throws: a failed rollback is dropped, so the failure
  // that left the scope is the one its caller sees.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Commits this level; a failed commit of a whole transaction has rolled it back.
  void commit();

 private:
  ProviderConnection& connection_;
  int level_;
  bool done_ = false;
};

}  // namespace tessela::rs
