// The native PostgreSQL transport, on libpq. Each statement of a text is prepared once on the
// server and run by name after that, values bound as text (bytea as binary) with the types
// the layer's values have; rows come back as text and become cells once, no value formatted
// again. A statement run inside a transaction is one savepoint of it, so that a failed one
// leaves the transaction as it was. The command time-out sends a cancel from the client when
// it passes, and a second later gives the connection up: a frozen server or network cannot
// hold a caller past it.
#pragma once
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "recordset/transport.h"

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace tessela::rs::postgresql {

// libpq's keywords and values for a `Provider=PostgreSQL` string: Host, Port, Database,
// User ID and Password under libpq's names, a `URI=postgresql://...` as its base, every other
// pair passed on as a libpq keyword (its name in lower case); the user and password given
// apart, the connection time-out, UTF-8 and the ISO date style added where the string has
// none.
std::vector<std::pair<std::string, std::string>> libpq_parameters(
    const ConnectionSettings& settings);

// A result of libpq, freed with it.
struct ResultDeleter {
  void operator()(pg_result* r) const;
};
using Result = std::unique_ptr<pg_result, ResultDeleter>;

class PgTransport final : public Transport {
 public:
  // Connects; fails with the server's message, passwords masked.
  explicit PgTransport(const ConnectionSettings& settings);
  ~PgTransport() override;

  const Dbms& dbms() const override { return *dbms_; }
  std::unique_ptr<TransportStatement> prepare(std::string sql) override;
  std::vector<std::string> primary_key(const std::string& schema,
                                       const std::string& table) override;
  void call(const std::string& sql, std::span<Parameter* const> order) override;
  // The cancel reaches lock waits too.
  bool set_timeout(int seconds) override;
  // libpq ends a text at its NUL byte.
  bool keeps_nul() const override { return false; }
  void cancel() override;
  bool poolable() const override { return true; }
  bool reset() override;
  bool alive() override;

  // One statement as the server runs it (its markers as $n), or a text of several without
  // markers, sent whole (`simple`).
  struct Sent {
    struct Prepared {
      std::string name;
      unsigned generation = 0;  // of the session's prepared statements
    };
    std::string text;
    std::size_t markers = 0;
    bool simple = false;
    bool controls_transaction = false;  // BEGIN, COMMIT, SAVEPOINT, ...: never inside a savepoint
    // By the types of the values bound: a statement's types are fixed when it is prepared.
    std::unordered_map<std::string, Prepared> prepared;
  };
  // Runs `s` with `values` (its markers' values) to its end under the time-out, its results
  // in order; a failure rolls back to the savepoint it ran in.
  std::vector<Result> run(Sent& s, std::span<const Bind> values);
  // Where each column of `r` comes from.
  std::vector<ColumnOrigin> origins(const pg_result* r);
  // A name for a new prepared statement; `forget` one no longer used.
  std::string statement_name();
  void forget(const Sent::Prepared& p);

 private:
  struct Table {
    std::string schema, name;
    std::vector<std::string> columns;  // by attribute number - 1
  };
  // Sends with `send`, waits for every result under the time-out.
  template <class Send>
  std::vector<Result> exchange(Send&& send);
  std::vector<Result> exchange_once(Sent& s, std::span<const Bind> values);
  Result run_plain(const std::string& sql, const std::vector<std::string>& values = {});
  Failure failure(const pg_result* r) const;
  Failure connection_failure() const;

  pg_conn* conn_ = nullptr;
  pg_cancel* cancel_ = nullptr;
  std::unique_ptr<Dbms> dbms_;
  int timeout_ = 0;
  bool lost_ = false;
  bool cancelled_ = false;  // the running statement got the time-out's cancel
  unsigned generation_ = 0;
  unsigned next_name_ = 0;
  bool savepoint_ = false;  // the last statement's savepoint is still to be released
  std::vector<std::string> to_deallocate_;
  std::unordered_map<std::string, Sent> calls_;  // by call text
  std::unordered_map<unsigned, Table> tables_;   // by oid
};

}  // namespace tessela::rs::postgresql
