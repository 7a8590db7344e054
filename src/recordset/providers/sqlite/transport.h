// The native SQLite transport: one database file (or :memory:) opened in-process, texts
// compiled into their statements once, values bound without copies. The command time-out
// bounds each statement's run (lock waits included); 0 waits without limit.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "recordset/providers/sqlite/turns.h"
#include "recordset/transport.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tessela::rs::sqlite {

class SqliteTransport final : public Transport {
 public:
  // Opens (creating the file when missing) the database `Data Source=` names.
  explicit SqliteTransport(const ConnectionSettings& settings);
  ~SqliteTransport() override;

  const Dbms& dbms() const override { return *dbms_; }
  std::unique_ptr<TransportStatement> prepare(std::string sql) override;
  bool set_timeout(int seconds) override;
  std::optional<std::int64_t> inserted_rowid() override;
  void cancel() override;
  std::optional<std::int64_t> schema_version(bool hold) override;
  void release_read() override;

  sqlite3* db() const { return db_; }
  // Called as `st` is about to take its first step: a statement that only reads rows runs
  // inside the read kept open by schema_version; any other ends that read first.
  void join_read(sqlite3_stmt* st);
  // The running statement's deadline: set when it starts, cleared when it ends.
  void start_clock();
  void stop_clock() { running_ = false; }
  // Around each step of a statement: one that begins a write transaction (the layer's BEGIN,
  // or a write outside one) first takes its turn at the file's write lock; the transaction
  // ends there as soon as none is open (committed, rolled back, or never begun). A read never
  // waits for a turn.
  void take_turn(sqlite3_stmt* st);
  void end_turn();

 private:
  static int on_progress(void* self);
  static int on_busy(void* self, int count);
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* version_ = nullptr;  // the schema version read, compiled once
  bool read_kept_ = false;           // version_ stepped to its row, its read still open
  std::unique_ptr<Dbms> dbms_;
  int timeout_ = 0;
  bool running_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::time_point busy_since_;  // the lock wait under way began
  bool waited_ = false;                               // for a lock since the last commit
  std::optional<Turns> turns_;                        // made at the first write
};

}  // namespace tessela::rs::sqlite
