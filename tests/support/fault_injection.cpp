/*
 * Puts a counting layer that can fail on demand between the record-set classes and a real
 * provider. Opening a `Provider=Faults` string reaches open, which wraps the real connection in a
 * FaultyConnection; its counted operations go through guard, which asks count whether the plan
 * fails this call and then runs the real one, throws, or does both. Plan, call record and hook
 * share one process-wide State without a lock, so calls must come from one thread at a time. Arm,
 * run the routine, disarm, then read the record.
 */
#include "support/fault_injection.h"

#include <memory>
#include <utility>

#include "recordset/connection_string.h"
#include "recordset/pool.h"
#include "recordset/providers/provider.h"

namespace tessela::testing {

namespace {

struct State {
  bool armed = false;
  FaultPlan plan;
  std::vector<ProviderCallRecord> calls;
  std::function<void()> after;
};
State& state() {
  static State s;
  return s;
}

// Counts one call; true when the plan makes it fail.
bool count(ProviderCall call, std::string_view detail) {
  State& s = state();
  if (!s.armed) return false;
  // The number of this call is the record's length plus one, so clearing the record restarts the
  // count. With nth = 3, call 3 fails; if persistent, calls 4, 5 and so on fail too. With nth = 0
  // nothing fails, but calls are still recorded.
  long n = static_cast<long>(s.calls.size()) + 1;
  bool fail = s.plan.nth > 0 && (n == s.plan.nth || (s.plan.persistent && n > s.plan.nth));
  s.calls.push_back({call, std::string(detail), fail});
  return fail;
}

[[noreturn]] void fail() {
  throw Failure(state().plan.number, state().plan.description);
}

// Runs the hook when the call ends, however it ends.
struct AfterCall {
  // Taken before the call starts, so the hook depends on whether faults were armed at that moment.
  // The hook runs inside a destructor, possibly while a Failure unwinds, so it must not throw:
  // that would terminate the process.
  bool counted;
  ~AfterCall() {
    if (counted && state().after) state().after();
  }
};

// Runs one call of the real provider under the plan.
template <class F>
auto guard(ProviderCall call, std::string_view detail, F&& inner) {
  // Declared first so that it is destroyed last: the hook then sees the database after the real
  // call has finished or the failure has been thrown.
  AfterCall after{state().armed};
  if (!count(call, detail)) return inner();
  if (!state().plan.after_effect) fail();
  // The real call does its work and its answer is dropped. For an open, the discarded connection
  // goes back to the pool through its destructor. If the real call itself throws, that failure
  // goes out instead of the injected one.
  inner();
  fail();
}

// Never pooled itself (recycle stays false), so that every open reaches the plan; the real
// connection inside is taken from and given back to the pool as a plain open would.
class FaultyConnection final : public rs::ProviderConnection {
 public:
  FaultyConnection(std::unique_ptr<rs::ProviderConnection> inner, std::string key)
      : inner_(std::move(inner)), key_(std::move(key)) {}
  // Must use the key that open passed to the pool's take, or the connection would not be found
  // again by the next open.
  ~FaultyConnection() override { rs::pool::give(key_, std::move(inner_)); }

  // Passed straight through, as transaction_level is: neither is counted nor can be made to fail.
  std::string engine() const override { return inner_->engine(); }
  void set_command_timeout(int seconds) override {
    guard(ProviderCall::SetCommandTimeout, std::to_string(seconds),
          [&] { inner_->set_command_timeout(seconds); });
  }
  long execute(std::string_view text, std::span<const Variant> params, bool native) override {
    return guard(ProviderCall::Execute, text,
                 [&] { return inner_->execute(text, params, native); });
  }
  void query(std::string_view text, std::span<const Variant> params,
             const rs::QueryOptions& options, rs::ResultSet& out) override {
    guard(ProviderCall::Query, text, [&] { inner_->query(text, params, options, out); });
  }
  void query_sets(std::string_view text, std::span<const Variant> params, int max_rows,
                  std::vector<rs::ResultSet>& out) override {
    guard(ProviderCall::Query, text, [&] { inner_->query_sets(text, params, max_rows, out); });
  }
  void describe_table(std::string_view table, rs::ResultSet& out) override {
    guard(ProviderCall::DescribeTable, table, [&] { inner_->describe_table(table, out); });
  }
  void read_table(std::string_view table, int max_rows, rs::ResultSet& out) override {
    guard(ProviderCall::ReadTable, table, [&] { inner_->read_table(table, max_rows, out); });
  }
  std::int64_t insert_row(const rs::RowInsert& w) override {
    return guard(ProviderCall::InsertRow, w.table, [&] { return inner_->insert_row(w); });
  }
  bool update_row(const rs::RowChange& w) override {
    return guard(ProviderCall::UpdateRow, w.key.table, [&] { return inner_->update_row(w); });
  }
  bool delete_row(const rs::RowChange& w) override {
    return guard(ProviderCall::DeleteRow, w.key.table, [&] { return inner_->delete_row(w); });
  }
  bool read_row(const rs::RowKey& key, std::span<const rs::ColumnInfo> columns, std::int64_t rowid,
                rs::ResultSet& row) override {
    return guard(ProviderCall::ReadRow, key.table,
                 [&] { return inner_->read_row(key, columns, rowid, row); });
  }
  void call_procedure(std::string_view name, std::span<const Ref<rs::Parameter>> params) override {
    guard(ProviderCall::CallProcedure, name, [&] { inner_->call_procedure(name, params); });
  }
  int begin_transaction() override {
    return guard(ProviderCall::Transaction, "begin", [&] { return inner_->begin_transaction(); });
  }
  void commit_transaction() override {
    guard(ProviderCall::Transaction, "commit", [&] { inner_->commit_transaction(); });
  }
  void rollback_transaction() override {
    guard(ProviderCall::Transaction, "rollback", [&] { inner_->rollback_transaction(); });
  }
  int transaction_level() const override { return inner_->transaction_level(); }

 private:
  std::unique_ptr<rs::ProviderConnection> inner_;
  std::string key_;
};

std::unique_ptr<rs::ProviderConnection> open(const rs::ConnectionSettings& settings) {
  // User, password and the other settings are kept; only the connection string is replaced, by the
  // unwrapped Inner value, or by an empty one when Inner is absent.
  rs::ConnectionSettings inner = settings;
  inner.connection_string =
      rs::connection_attribute(settings.connection_string, "Inner").value_or("");
  std::string key = inner.connection_string + '\n' + inner.user + '\n' + inner.password;
  // Taking from the pool happens inside the guarded call, so an open that fails without effect
  // leaves the pool untouched.
  return guard(ProviderCall::Open, inner.connection_string, [&] {
    auto real = rs::pool::take(key);
    if (!real) real = rs::open_provider(inner);
    return std::unique_ptr<rs::ProviderConnection>(
        std::make_unique<FaultyConnection>(std::move(real), key));
  });
}

const rs::ProviderRegistrar kRegistrar("Faults", open);

}  // namespace

const char* call_name(ProviderCall call) {
  switch (call) {
    case ProviderCall::Open:
      return "open";
    case ProviderCall::SetCommandTimeout:
      return "set_command_timeout";
    case ProviderCall::Execute:
      return "execute";
    case ProviderCall::Query:
      return "query";
    case ProviderCall::DescribeTable:
      return "describe_table";
    case ProviderCall::ReadTable:
      return "read_table";
    case ProviderCall::InsertRow:
      return "insert_row";
    case ProviderCall::UpdateRow:
      return "update_row";
    case ProviderCall::DeleteRow:
      return "delete_row";
    case ProviderCall::ReadRow:
      return "read_row";
    case ProviderCall::CallProcedure:
      return "call_procedure";
    case ProviderCall::Transaction:
      return "transaction";
  }
  return "?";
}

void arm_faults(FaultPlan plan) {
  State& s = state();
  // The hook is not part of the plan and survives re-arming; only after_each_call changes it.
  s.plan = std::move(plan);
  s.calls.clear();
  s.armed = true;
}

void disarm_faults() {
  state().armed = false;
}

void after_each_call(std::function<void()> hook) {
  state().after = std::move(hook);
}

const std::vector<ProviderCallRecord>& provider_calls() {
  // This is the live record, not a copy: the next arm_faults empties it, so copy it to keep it.
  return state().calls;
}

bool fault_fired() {
  for (const auto& c : state().calls)
    if (c.failed) return true;
  return false;
}

std::string faulty_connection_string(std::string_view inner) {
  std::string braced;
  for (char c : inner) {
    braced.push_back(c);
    // Doubling keeps a brace in the inner string from ending the value early: `a}b` becomes
    // `Provider=Faults;Inner={a}}b}`. An opening brace needs no such care.
    if (c == '}') braced.push_back('}');
  }
  return "Provider=Faults;Inner={" + braced + "}";
}

}  // namespace tessela::testing
