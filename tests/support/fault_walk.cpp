#include "support/fault_walk.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "core/text.h"
#include "support/temp_db.h"

namespace tessela::testing {

namespace {

// A read-only handle on a database file, closed when it goes.
class Reader {
 public:
  explicit Reader(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
  }
  ~Reader() { sqlite3_close(db_); }

  // Every row of a query, its values as text ("NULL" for a null), joined by " | ".
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        auto* t = sqlite3_column_text(st, i);
        row.push_back(sqlite3_column_type(st, i) == SQLITE_NULL ? "NULL"
                                                                 : reinterpret_cast<const char*>(t));
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return out;
  }

  std::vector<std::string> tables() {
    std::vector<std::string> names;
    for (auto& r : rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))
      names.push_back(r[0]);
    return names;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string sql_name(const std::string& name) { return "\"" + name + "\""; }

// The oid counter moves with every allocation, and allocated oids are never given back.
// The invariants that hold after any run: no oid -1, no chaveunica text twice, and (when
// `orders`) the VX_Menu orders 1..n per level.
std::vector<std::string> broken_invariants(const std::string& path, bool orders) {
  std::vector<std::string> broken;
  Reader db(path);
  for (const auto& t : db.tables()) {
    for (auto& col : db.rows("PRAGMA table_info(" + sql_name(t) + ")")) {
      if (!text::iequals(col[1], "OID")) continue;
      auto n = db.rows("SELECT COUNT(*) FROM " + sql_name(t) + " WHERE " + sql_name(col[1]) + " = -1");
      if (n[0][0] != "0") broken.push_back(t + ": " + n[0][0] + " row(s) under the oid -1");
    }
  }
  for (auto& r : db.rows("SELECT DESCRICAO, COUNT(*) FROM chaveunica GROUP BY DESCRICAO HAVING COUNT(*) > 1"))
    broken.push_back("chaveunica: " + r[0] + " stored " + r[1] + " times");
  if (orders) {
    std::string level;
    long expected = 0;
    for (auto& r : db.rows("SELECT rEscopo, ORDEM, id FROM VX_Menu WHERE rEscopo IS NOT NULL ORDER BY rEscopo, ORDEM")) {
      if (r[0] != level) {
        level = r[0];
        expected = 0;
      }
      if (r[1] != std::to_string(++expected))
        broken.push_back("VX_Menu level " + level + ": option " + r[2] + " has order " + r[1] +
                         ", not " + std::to_string(expected));
    }
  }
  return broken;
}

const char* mode_name(const FaultPlan& p) {
  return p.persistent ? "persistent" : p.after_effect ? "transient, after the call took effect"
                                                      : "transient";
}

}  // namespace

bool is_error_text(std::string_view s) {
  std::size_t i = !s.empty() && s[0] == '-' ? 1 : 0, digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > digits && s.substr(i, 3) == " - " && s.size() > i + 3;
}

Snapshot snapshot(const std::string& path) {
  Snapshot s;
  Reader db(path);
  for (const auto& t : db.tables()) {
    auto& rows = s[t];
    for (auto& r : db.rows("SELECT rowid, * FROM " + sql_name(t))) {
      std::string joined;
      for (std::size_t i = 1; i < r.size(); ++i) joined += (i > 1 ? " | " : "") + r[i];
      rows[std::stoll(r[0])] = joined;
    }
  }
  return s;
}

FaultWalk::FaultWalk(std::string fixture) : fixture_(std::move(fixture)) {
  char pattern[] = "/tmp/tessela-faults-XXXXXX";
  dir_ = mkdtemp(pattern);
  db_ = dir_ + "/run.db";
  before_ = snapshot(fixture_);
  log_ = std::make_shared<host::MemorySink>();
  previous_sink_ = host::event_sink();
  host::set_event_sink(log_);
}

FaultWalk::~FaultWalk() {
  host::set_event_sink(previous_sink_);
  std::filesystem::remove_all(dir_);
}

FaultWalk::Run FaultWalk::run(const Routine& routine, const FaultPlan* plan) {
  namespace fs = std::filesystem;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
  fs::copy_file(fixture_, db_);
  Run r;
  {
    auto call = routine.prepare(faulty_connection_string(test::sqlite_connection_string(db_)));
    log_->take();
    arm_faults(plan ? *plan : FaultPlan{});
    try {
      r.outcome = call();
    } catch (...) {
      ADD_FAILURE() << "a failure escaped to the caller: " << current_failure().text();
    }
    disarm_faults();
    r.calls = provider_calls();
  }  // the objects go, and their connections close
  r.events = log_->take();
  r.after = snapshot(db_);
  return r;
}

void FaultWalk::check_database(const Routine& r, const Run& run, const Snapshot& expected,
                               bool cut_short) {
  for (const auto& broken : broken_invariants(db_, !(r.renumbers_menu && cut_short)))
    ADD_FAILURE() << broken;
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
    for (const auto& [rowid, row] : got)
      if (!rows.count(rowid)) differ(table, rowid, row, "");
  }
}

int FaultWalk::walk(const Routine& r) {
  SCOPED_TRACE(r.name);
  // The database as the complete run leaves it after each of its calls (0: before the first).
  std::vector<Snapshot> states{before_};
  after_each_call([&] { states.push_back(snapshot(db_)); });
  Run clean = run(r, nullptr);
  after_each_call(nullptr);
  const int points = static_cast<int>(clean.calls.size());
  EXPECT_FALSE(clean.outcome.failed) << "the routine fails without a fault: " << clean.outcome.result;
  for (const auto& broken : broken_invariants(db_, true)) ADD_FAILURE() << "complete run: " << broken;

  const FaultPlan modes[] = {{0, false, false}, {0, true, false}, {0, false, true}};
  for (FaultPlan plan : modes) {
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
      if (f.calls.size() < std::size_t(n)) {
        ADD_FAILURE() << "the calls differ from the complete run's";
        continue;
      }
      EXPECT_TRUE(f.calls[n - 1].failed);
      if (!f.outcome.failed) {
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
