// The ODBC transport: one SQLDriverConnect with the caller's string (driver.h adds what the
// layer needs), the database asked once (SQL_DBMS_NAME), one reused statement handle (every
// set reads its rows when it opens, so no statement stays active between calls). The command
// time-out goes to SQL_ATTR_QUERY_TIMEOUT; a watchdog cancels the statement where the driver
// ignores that attribute, and shuts the socket down a second after it where the server
// stopped answering (the connection is lost from then on).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/failure.h"
#include "recordset/providers/odbc/driver.h"
#include "recordset/providers/odbc/error.h"
#include "recordset/providers/odbc/statement.h"
#include "recordset/providers/odbc/watchdog.h"
#include "recordset/transport.h"

namespace tessela::rs::odbc {

class OdbcTransport final : public Transport {
 public:
  // Connects; fails with the driver's error (dberr numbers), passwords masked.
  explicit OdbcTransport(const ConnectionSettings& settings);
  ~OdbcTransport() override;

  const Dbms& dbms() const override { return *dbms_; }
  std::unique_ptr<TransportStatement> prepare(std::string sql) override;
  std::vector<std::string> primary_key(const std::string& schema,
                                       const std::string& table) override;
  void call(const std::string& sql, std::span<Parameter* const> order) override;
  bool set_timeout(int seconds) override;
  // psqlODBC cuts a text at a NUL byte; the SQLite driver stores it whole but reads it back cut.
  bool keeps_nul() const override { return false; }
  // The SQLite driver gives no rows for UPDATE/INSERT ... RETURNING.
  bool returns_written_rows() const override { return driver_ != DriverKind::Sqlite; }
  std::vector<std::string> connect_setup() const override { return connect_setup_; }
  std::string_view session_probe() const override;
  void cancel() override;
  bool poolable() const override { return true; }
  bool reset() override;
  void after_reset() override;
  bool alive() override;

  // A statement's run on the reused handle: begin() arms the time-out, failed() turns a
  // failure the watchdog caused into the time-out's, end() disarms.
  Statement& begin();
  Failure failed(const Failure& f);
  void end();
  // A handle of its own, for a look at the catalog while the reused one is busy.
  std::unique_ptr<Statement> side_statement() const;
  // The SQLite driver takes one statement a call: a text of several runs one at a time.
  bool one_statement_a_call() const { return driver_ == DriverKind::Sqlite; }

 private:
  void run_simple(const std::string& sql);

  void* env_ = nullptr;  // SQLHENV, shared by the process
  void* dbc_ = nullptr;  // SQLHDBC
  std::unique_ptr<Dbms> dbms_;
  DriverKind driver_ = DriverKind::Other;
  std::vector<std::string> connect_setup_;
  ErrorContext context_;
  std::unique_ptr<Statement> statement_;
  Watchdog watchdog_;
  DriverSocket socket_;           // the server's, when the driver reaches one and it could be found
  bool lost_ = false;             // the watchdog shut socket_ down
  bool driver_times_out_ = true;  // the driver honours SQL_ATTR_QUERY_TIMEOUT
  bool watched_ = false;          // the running statement is under the watchdog
  int timeout_ = 0;
  int applied_timeout_ = -1;  // on statement_
};

}  // namespace tessela::rs::odbc
