#include "recordset/providers/sqlite/transport.h"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/prctl.h>

#include <algorithm>
#include <string_view>
#include <thread>
#include <vector>

#include "core/failure.h"
#include "recordset/connection_string.h"
#include "recordset/dialects/sqlite_functions.h"
#include "recordset/failures.h"
#include "recordset/providers/sqlite/statement.h"
#include "recordset/sql_connection.h"

namespace tessela::rs::sqlite {

namespace {
constexpr int kProgressSteps = 1000;      // virtual-machine steps between two looks at the clock
constexpr int kMmapThreshold = 32 << 20;  // bytes: glibc's largest adaptive mmap threshold

// Another connection's lock is retried after tens of microseconds: SQLite's own handler sleeps
// 1, 2, 5 ... 100 ms, which makes several processes on one file take turns far slower than
// their transactions last. The lock has no queue (whoever asks first once it is free gets it),
// so a connection that has waited longer asks more often. Where the file's turns (turns.h)
// can be shared, they set the order in which writers ask; where not, one that had to wait for
// its last lock pauses after its commit, letting a waiter take the next: processes writing to
// one file finish together instead of one after the other.
using std::chrono::microseconds;
constexpr microseconds kRetryFirst{40}, kRetryAfter{20}, kRetryLast{5};
constexpr microseconds kRetryAfterFrom{200}, kRetryLastFrom{500};  // waited so far
constexpr microseconds kPauseAfterCommit{50};
constexpr int kAutoCheckpointPages = 1000;  // SQLite's own default

// Sleeps about `d`: the kernel's default slack (50 µs) would make every such pause alike.
void pause_for(microseconds d) {
  const int slack = prctl(PR_GET_TIMERSLACK);
  prctl(PR_SET_TIMERSLACK, 1UL);
  std::this_thread::sleep_for(d);
  if (slack > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack));
}

// A text's statements run one after the other, each a result; each takes its markers' values
// from the text's in order.
class SqliteStatement final : public TransportStatement {
 public:
  SqliteStatement(SqliteTransport& t, std::string sql) : t_(t), prepared_(t.db(), std::move(sql)) {}

  const std::string& text() const override { return prepared_.text(); }
  std::size_t markers() override { return prepared_.markers(); }
  void bind(std::span<const Bind> values) override { binds_.assign(values.begin(), values.end()); }
  void execute() override {
    t_.start_clock();
    part_ = 0;
    next_bind_ = 0;
    start(prepared_.part(0));
  }
  bool next_result() override {
    if (!st_) return false;
    finish();
    // Compiled before part_ moves: close() resets parts up to part_ and must never compile one.
    sqlite3_stmt* next = prepared_.part(part_ + 1);
    ++part_;
    start(next);
    return st_ != nullptr;
  }
  std::size_t columns() override {
    return st_ ? static_cast<std::size_t>(sqlite3_column_count(st_)) : 0;
  }
  void describe(std::vector<ColumnInfo>& out) override {
    // Described after the first step, and again only once SQLite recompiled the part (for a
    // new schema its columns may differ).
    if (described_.size() <= part_) described_.resize(part_ + 1);
    Described& d = described_[part_];
    const int compiled = sqlite3_stmt_status(st_, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (d.compiled != compiled) {
      sqlite::describe(st_, t_.dbms(), d.columns);
      d.compiled = compiled;
    }
    out = d.columns;
  }
  std::vector<ColumnOrigin> origins() override { return sqlite::origins(st_); }
  std::size_t fetch(ResultSet& out, int max_rows) override {
    const std::size_t before = out.cells.size(), n = out.columns.size();
    rc_ = read_rows(st_, rc_, max_rows, out);
    t_.end_turn();
    check(rc_, t_.db());
    return n ? (out.cells.size() - before) / n : 0;
  }
  long affected() override { return changed_; }
  void close() override {
    for (std::size_t i = 0; i <= part_; ++i)
      if (sqlite3_stmt* st = prepared_.part(i)) sqlite3_reset(st);
    t_.end_turn();
    st_ = nullptr;
    binds_.clear();
    t_.stop_clock();
  }

 private:
  // Binds a part's markers and runs it to its first row.
  void start(sqlite3_stmt* st) {
    st_ = st;
    changed_ = 0;
    if (!st_) return;
    auto n = static_cast<std::size_t>(sqlite3_bind_parameter_count(st_));
    if (n > binds_.size() - next_bind_) throw marker_count_failure(next_bind_ + n, binds_.size());
    for (std::size_t k = 0; k < n; ++k) {
      const Bind& b = binds_[next_bind_ + k];
      if (b.value)
        bind_value(t_.db(), st_, static_cast<int>(k + 1), *b.value);
      else
        bind_cell(t_.db(), st_, static_cast<int>(k + 1), *b.cell, b.bytes);
    }
    next_bind_ += n;
    sqlite3* db = t_.db();
    const sqlite3_int64 before = sqlite3_total_changes64(db);
    t_.join_read(st_);
    t_.take_turn(st_);
    rc_ = sqlite3_step(st_);
    t_.end_turn();
    check(rc_, db);
    // A part that changed no row leaves sqlite3_changes64 at the previous statement's count.
    if (rc_ == SQLITE_DONE && sqlite3_column_count(st_) == 0)
      changed_ =
          sqlite3_total_changes64(db) != before ? static_cast<long>(sqlite3_changes64(db)) : 0;
  }
  // Runs the current part to its end.
  void finish() {
    while (rc_ == SQLITE_ROW) rc_ = sqlite3_step(st_);
    t_.end_turn();
    check(rc_, t_.db());
  }

  struct Described {
    std::vector<ColumnInfo> columns;
    int compiled = -1;  // the part's recompilations when described; -1: not yet
  };

  SqliteTransport& t_;
  Prepared prepared_;
  std::vector<Described> described_;  // per part
  std::vector<Bind> binds_;
  std::size_t part_ = 0, next_bind_ = 0;
  sqlite3_stmt* st_ = nullptr;
  int rc_ = SQLITE_DONE;
  long changed_ = 0;
};
}  // namespace

SqliteTransport::SqliteTransport(const ConnectionSettings& settings) : dbms_(engines::sqlite()) {
  // SQLite counts its memory under one process-wide mutex taken on every allocation; with
  // many connections at work at once (the page engine's threads) that lock serialises them.
  // The setting holds only before SQLite's first use, so it is made before the first open.
  static const int kNoMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)kNoMemoryStatistics;
  // A write transaction has SQLite take and free blocks of 64 KB and more (its statement
  // journal, the pager's buffers). With glibc's defaults the top of the heap then goes back to
  // the kernel after every commit and is faulted in again on the next, a fifth of a write's
  // time. The bounds glibc's own adaptive rule ends at, set from the start, keep that memory
  // (and a set's rows of many megabytes) in the heap.
  static const bool kHeapKept =
      mallopt(M_MMAP_THRESHOLD, kMmapThreshold) && mallopt(M_TRIM_THRESHOLD, 2 * kMmapThreshold);
  (void)kHeapKept;
  auto path = connection_attribute(settings.connection_string, "Data Source");
  if (!path || path->empty())
    throw Failure(dberr::kOther,
                  "A conexão SQLite precisa de \"Data Source=ARQUIVO\" (ou :memory:)");
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  int rc = sqlite3_open_v2(path->c_str(), &db_, flags, nullptr);
  try {
    check(rc, db_);
    sqlite3_extended_result_codes(db_, 1);
    set_timeout(settings.connection_timeout);  // opening waits as a connection does
    register_dialect_functions(db_);
    sqlite3_wal_hook(db_, &SqliteTransport::on_commit, this);
  } catch (const Failure& f) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw Failure(f.number(), f.description() + ": " + *path, f.sqlstate(), f.native_error());
  }
}

SqliteTransport::~SqliteTransport() {
  sqlite3_finalize(version_);
  sqlite3_close_v2(db_);
}

std::optional<std::int64_t> SqliteTransport::schema_version(bool hold) {
  release_read();
  if (!version_) {
    const std::string_view sql = dbms_->schema_version_query();
    check(sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                             SQLITE_PREPARE_PERSISTENT, &version_, nullptr),
          db_);
  }
  const int rc = sqlite3_step(version_);
  if (rc != SQLITE_ROW) {
    sqlite3_reset(version_);
    check(rc, db_);
    return std::nullopt;
  }
  const std::int64_t version = sqlite3_column_int64(version_, 0);
  // Kept only outside a transaction: inside one the read is open anyway.
  if (hold && sqlite3_get_autocommit(db_))
    read_kept_ = true;
  else
    sqlite3_reset(version_);
  return version;
}

void SqliteTransport::release_read() {
  if (!read_kept_) return;
  read_kept_ = false;
  sqlite3_reset(version_);
}

// A statement that may change the database (or a transaction's BEGIN, which SQLite counts as
// reading only) starts after the kept read ended: a write begun inside an older read fails
// at once when another connection has committed since, where it would wait its turn.
void SqliteTransport::join_read(sqlite3_stmt* st) {
  if (read_kept_ && !(st != version_ && sqlite3_stmt_readonly(st) && sqlite3_column_count(st) > 0))
    release_read();
}

std::unique_ptr<TransportStatement> SqliteTransport::prepare(std::string sql) {
  return std::make_unique<SqliteStatement>(*this, std::move(sql));
}

bool SqliteTransport::set_timeout(int seconds) {
  timeout_ = seconds < 0 ? 0 : seconds;
  sqlite3_busy_handler(db_, &SqliteTransport::on_busy, this);
  if (timeout_ > 0)
    sqlite3_progress_handler(db_, kProgressSteps, &SqliteTransport::on_progress, this);
  else
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  return true;
}

std::optional<std::int64_t> SqliteTransport::inserted_rowid() {
  return sqlite3_last_insert_rowid(db_);
}

void SqliteTransport::cancel() {
  sqlite3_interrupt(db_);
}

void SqliteTransport::start_clock() {
  if (running_) return;  // a statement run inside another's keeps its deadline
  running_ = true;
  if (timeout_ > 0) deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_);
}

void SqliteTransport::take_turn(sqlite3_stmt* st) {
  if (sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_WRITE) return;  // inside its own already
  if (sqlite3_stmt_readonly(st) && sqlite3_sql(st) != std::string_view(kTransactionTexts.begin))
    return;
  if (!turns_) {
    // None for a database in memory or opened only to read.
    const char* file =
        sqlite3_db_readonly(db_, "main") == 0 ? sqlite3_db_filename(db_, "main") : nullptr;
    turns_.emplace(file ? file : "");
  }
  turns_->take(running_ && timeout_ > 0 ? deadline_ : std::chrono::steady_clock::time_point::max());
}

void SqliteTransport::end_turn() {
  if (turns_ && turns_->in_transaction() && sqlite3_txn_state(db_, nullptr) != SQLITE_TXN_WRITE)
    turns_->end();
}

int SqliteTransport::on_busy(void* self, int count) {
  auto* t = static_cast<SqliteTransport*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) t->busy_since_ = now;
  const auto waited = now - t->busy_since_;
  if (t->timeout_ > 0 && waited >= std::chrono::seconds(t->timeout_)) return 0;
  t->waited_ = true;
  pause_for(waited < kRetryAfterFrom  ? kRetryFirst
            : waited < kRetryLastFrom ? kRetryAfter
                                      : kRetryLast);
  return 1;
}

// Called after every commit in WAL mode. Being the WAL hook, it checkpoints as SQLite's own
// hook does, which it replaces.
int SqliteTransport::on_commit(void* self, sqlite3* db, const char* name, int pages) {
  auto* t = static_cast<SqliteTransport*>(self);
  // The lock is free again: the next in turn may take it, while this one checkpoints.
  if (t->turns_) t->turns_->end();
  if (pages >= kAutoCheckpointPages)
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (t->waited_) {
    t->waited_ = false;
    if (!t->turns_ || !t->turns_->shared()) pause_for(kPauseAfterCommit);
  }
  return SQLITE_OK;
}

int SqliteTransport::on_progress(void* self) {
  auto* t = static_cast<SqliteTransport*>(self);
  return t->running_ && t->timeout_ > 0 && std::chrono::steady_clock::now() >= t->deadline_ ? 1 : 0;
}

namespace {
const ProviderRegistrar kRegistrar("SQLite", open_over<SqliteTransport>);
}  // namespace

}  // namespace tessela::rs::sqlite
