// A fault injector for tests: the provider `Provider=Faults` wraps a real provider and can
// make the Nth call that reaches it fail, so that every failure path of the classes above
// can be walked one call at a time.
//
// Connection string: `Provider=Faults;Inner={CONNECTION}`, where CONNECTION is the real
// provider's own string in braces (a "}" inside doubled), for example
//   Provider=Faults;Inner={Provider=SQLite;Data Source=/tmp/x/test.db}
// faulty_connection_string() writes it.
//
// Calls counted, in the order they reach the provider: opening the connection, setting the
// command time-out, execute, query (and query_sets), describe_table, read_table, insert_row,
// update_row, delete_row, read_row (the read-back of a written row), call_procedure, and the begin,
// commit and rollback of a transaction (detail "begin", "commit", "rollback"; a procedure's own
// transaction runs inside the real provider and is not counted). Closing is not a fault point: it
// is the provider's destructor, which never fails; nor are the pool's recycle and alive, since a
// faulty connection is never pooled. The plan is process-wide: one test at a time arms it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.h"

namespace tessela::testing {

enum class ProviderCall {
  Open,
  SetCommandTimeout,
  Execute,
  Query,
  DescribeTable,
  ReadTable,
  InsertRow,
  UpdateRow,
  DeleteRow,
  ReadRow,
  CallProcedure,
  Transaction
};
const char* call_name(ProviderCall call);  // "open", "execute", ...

struct FaultPlan {
  long nth = 0;             // the call (counted from 1 since arming) that fails; 0: none
  bool persistent = false;  // false: that call only; true: it and every later call
  // true: the call reaches the real provider and takes effect, and then fails (the answer is
  // lost, as when a connection drops after the server did the work).
  bool after_effect = false;
  std::int32_t number = dberr::kOther;
  std::string description = "Falha injetada pelo teste";
};

// One call that reached the provider while armed.
struct ProviderCallRecord {
  ProviderCall call;
  std::string detail;  // the statement, table or procedure; the inner string for open
  bool failed = false;
};

// Starts counting from 0 with this plan (replacing any other).
void arm_faults(FaultPlan plan);
// Stops failing and counting; the record of the calls stays until the next arm_faults.
void disarm_faults();
// Runs `hook` after every counted call (whether it failed or not); empty: nothing.
void after_each_call(std::function<void()> hook);
// The calls since arm_faults, and whether any of them failed.
const std::vector<ProviderCallRecord>& provider_calls();
bool fault_fired();

// `Provider=Faults;Inner={inner}`.
std::string faulty_connection_string(std::string_view inner);

}  // namespace tessela::testing
