/*
 * Runs a routine once cleanly and then again for each provider call and failure mode, comparing
 * results, events and database contents with the clean run. The constructor takes the starting
 * snapshot; walk collects one more after each clean call, and these are the states a failed run is
 * measured against. run does a single execution on a reset database, and check_database compares
 * its final snapshot with the expected one. This relies on the routine making the same calls in
 * the same order each time.
 */
#include "support/fault_walk.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/text.h"

namespace tessela::testing {

namespace {

const char* mode_name(const FaultPlan& p) {
  return p.persistent ? "persistent" : p.after_effect ? "transient, after the call took effect"
                                                      : "transient";
}

}  // namespace

bool is_error_text(std::string_view s) {
  // Here digits marks where the number starts. For "-5 - x" it is 1 and i stops at 2, followed by
  // " - " and one more character, so the text passes; "5 - " fails for lack of a description.
  std::size_t i = !s.empty() && s[0] == '-' ? 1 : 0, digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > digits && s.substr(i, 3) == " - " && s.size() > i + 3;
}

FaultWalk::FaultWalk(WalkDatabase& db) : db_(db) {
  db_.reset();
  before_ = db_.snapshot();
  log_ = std::make_shared<host::MemorySink>();
}

FaultWalk::~FaultWalk() = default;

FaultWalk::Run FaultWalk::run(const Routine& routine, const FaultPlan* plan) {
  db_.reset();
  Run r;
  auto previous_sink = host::event_sink();
  host::set_event_sink(log_);
  {
    // Preparation runs unarmed, so its provider calls are no fault points; the take below drops
    // the events it logged.
    auto call = routine.prepare(faulty_connection_string(db_.connection()));
    log_->take();
    arm_faults(plan ? *plan : FaultPlan{});
    try {
      r.outcome = call();
    } catch (...) {
      // The outcome keeps its default, failed = false, so walk goes on to treat this run as one
      // that claimed success.
      ADD_FAILURE() << "a failure escaped to the caller: " << current_failure().text();
    }
    disarm_faults();
    // Copied, because the next run's arming clears the shared record.
    r.calls = provider_calls();
  }  // the objects go, and their connections close
  r.events = log_->take();
  host::set_event_sink(previous_sink);
  // Taken after the routine's objects are gone, so whatever their release does to the database is
  // included.
  r.after = db_.snapshot();
  return r;
}

void FaultWalk::check_database(const Routine& r, const Run& run, const Snapshot& expected,
                               bool cut_short) {
  for (const auto& broken : db_.broken_invariants(!(r.renumbers_menu && cut_short)))
    ADD_FAILURE() << broken;
  // At most five differing rows are reported per check, to keep a badly broken run readable.
  int shown = 0;
  auto differ = [&](const std::string& table, long long rowid, const std::string& is,
                    const std::string& should) {
    if (++shown > 5) return;
    ADD_FAILURE() << table << " row " << rowid << " is\n  " << (is.empty() ? "(absent)" : is)
                  << "\nwhere the complete run had, at the point the fault cut it,\n  "
                  << (should.empty() ? "(absent)" : should);
  };
  for (const auto& [table, rows] : expected) {
    const auto& got = run.after.at(table);
    for (const auto& [rowid, row] : rows) {
      auto it = got.find(rowid);
      if (it == got.end() || it->second != row) differ(table, rowid, it == got.end() ? "" : it->second, row);
    }
    // The loop above finds missing and changed rows; this one finds rows that should not exist.
    for (const auto& [rowid, row] : got)
      if (!rows.count(rowid)) differ(table, rowid, row, "");
  }
}

int FaultWalk::walk(const Routine& r) {
  SCOPED_TRACE(r.name);
  // The database as the complete run leaves it after each of its calls (0: before the first).
  std::vector<Snapshot> states{before_};
  // After the clean run states holds points + 1 entries, states[n] being the database after call
  // n. The hook is removed afterwards so that the fault runs add none.
  after_each_call([&] { states.push_back(db_.snapshot()); });
  Run clean = run(r, nullptr);
  after_each_call(nullptr);
  const int points = static_cast<int>(clean.calls.size());
  EXPECT_FALSE(clean.outcome.failed) << "the routine fails without a fault: " << clean.outcome.result;
  for (const auto& broken : db_.broken_invariants(true)) ADD_FAILURE() << "complete run: " << broken;

  const FaultPlan modes[] = {{0, false, false}, {0, true, false}, {0, false, true}};
  for (FaultPlan plan : modes) {
    // The extra round, n = points + 1, has a plan that never fires and must match the clean run. A
    // routine with 4 fault points thus takes 3 x 5 = 15 runs besides the clean one.
    for (int n = 1; n <= points + 1; ++n) {
      plan.nth = n;
      std::string where = n <= points ? std::string(call_name(clean.calls[n - 1].call)) + " " +
                                            clean.calls[n - 1].detail.substr(0, 120)
                                      : "past the last call";
      SCOPED_TRACE(::testing::Message() << mode_name(plan) << " fault at call " << n << " ("
                                      << where << ")");
      Run f = run(r, &plan);
      if (n > points) {
        EXPECT_FALSE(f.outcome.failed) << f.outcome.result;
        check_database(r, f, clean.after, false);
        continue;
      }
      // The run ended before reaching call n, so the fault never fired and indexing calls[n - 1]
      // below would be out of range.
      if (f.calls.size() < std::size_t(n)) {
        ADD_FAILURE() << "the calls differ from the complete run's";
        continue;
      }
      EXPECT_TRUE(f.calls[n - 1].failed);
      if (!f.outcome.failed) {
        // Success is accepted only if the routine may absorb every failed call; a persistent plan
        // can leave several.
        for (const auto& c : f.calls) {
          if (c.failed) {
            EXPECT_TRUE(r.absorbs && r.absorbs(c))
                << "the routine succeeds although " << call_name(c.call) << " failed";
          }
        }
      } else {
        if (!f.outcome.last_error.empty() || r.sets_last_error) {
          EXPECT_TRUE(is_error_text(f.outcome.last_error))
              << "LastError: " << f.outcome.last_error;
        }
        long errors = 0;
        bool told = f.outcome.result.find(plan.description) != std::string::npos;
        for (const auto& e : f.events) {
          if (e.type != host::EventType::Error) continue;
          ++errors;
          told = told || e.text.find(plan.description) != std::string::npos;
        }
        if (r.reports) {
          EXPECT_GE(errors, 1) << "no error entry in the event log";
        }
        EXPECT_TRUE(told) << "the injected failure is neither reported nor returned";
      }
      // A routine stops at its first failure: the database is what the complete run had
      // written before the failed call (or with it, when the call took effect).
      const Snapshot& expected = !f.outcome.failed ? clean.after
                                 : plan.after_effect ? states[n] : states[n - 1];
      // For a fault at call 3 that the routine reports, states[2] is expected, or states[3] when
      // the call took effect first. An absorbed fault must still end in the complete run's final
      // state.
      check_database(r, f, expected, f.outcome.failed);
    }
  }
  counts_.emplace_back(r.name, points);
  return points;
}

void FaultWalk::print_summary() const {
  for (const auto& [name, points] : counts_)
    std::printf("  %-34s %3d fault point%s\n", name.c_str(), points, points == 1 ? "" : "s");
}

}  // namespace tessela::testing
