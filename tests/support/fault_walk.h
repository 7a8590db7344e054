// Walks every failure path of a routine: runs it once without faults to count the calls it
// makes to the provider (its fault points), then once per fault point and mode, the Nth call
// failing (fault_injection.h), each time on a fresh copy of a fixture database, and checks
// what the data classes promise after any failure:
//   - nothing escapes to the caller (IsWeb is false);
//   - the routine returns its failure result, unless the failed call is one it may absorb;
//   - LastError (where the routine sets it) reads "number - description";
//   - the failure is reported: at least one error entry in the event log (unless the routine
//     reports none), and the injected description in the log or in the routine's own result;
//   - the database: no row under the oid -1, no chaveunica text twice, the VX_Menu orders of
//     every level 1..n (unless the routine renumbers in several statements and was cut short),
//     and, since a routine stops at its first failure, every table exactly as the complete
//     run had it right before the failed call (right after it, when the call took effect):
//     a row is there whole or not at all, and nothing is written past the failure;
//   - the walk ends: with N one past the last fault point the routine completes.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/event_log.h"
#include "support/fault_injection.h"
#include "support/walk_database.h"

namespace tessela::testing {

// What one run of a routine gave.
struct RoutineOutcome {
  bool failed = false;      // the routine's own failure result
  std::string last_error;   // the LastError to check after a failure; empty: none is set
  std::string result;       // the result as text, for the trace and the Menu error texts
};

struct Routine {
  std::string name;
  // Makes the objects the routine needs on the database `connection` (a Faults string; nothing
  // is armed yet) and returns the call to make under faults. Objects it holds are released
  // when the call is destroyed.
  std::function<std::function<RoutineOutcome()>(const std::string& connection)> prepare;
  // A failed call after which the routine may still succeed (none when empty).
  std::function<bool(const ProviderCallRecord&)> absorbs;
  bool reports = true;          // writes an error entry whenever it fails
  bool sets_last_error = true;  // its failure sets the LastError it hands back
  bool renumbers_menu = false; // renumbers VX_Menu in several statements
};

// True for "number - description" (the LastError form): an optional minus, decimal digits,
// " - " and a description that is not empty.
bool is_error_text(std::string_view s);

class FaultWalk {
 public:
  // Every run starts from `db` put back to its fixture, with the event log in memory.
  explicit FaultWalk(WalkDatabase& db);
  ~FaultWalk();

  const std::string database() const { return db_.name(); }

  // Walks the routine in the three modes (transient, persistent, transient after the call
  // took effect); records failures through gtest. Returns its number of fault points.
  int walk(const Routine& routine);

  // Prints "routine: N fault points" for every routine walked so far.
  void print_summary() const;

 private:
  struct Run {
    RoutineOutcome outcome;
    std::vector<ProviderCallRecord> calls;
    std::vector<host::Event> events;
    Snapshot after;
  };
  Run run(const Routine& routine, const FaultPlan* plan);
  void check_database(const Routine& r, const Run& run, const Snapshot& expected, bool cut_short);

  WalkDatabase& db_;
  Snapshot before_;
  std::shared_ptr<host::MemorySink> log_;
  std::vector<std::pair<std::string, int>> counts_;
};

}  // namespace tessela::testing
