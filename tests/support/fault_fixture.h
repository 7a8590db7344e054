// The small database the fault walks run on (the schema and a few rows for every routine of
// CConn, Menu and CBase: a company with a contact, an address and a communication, additive
// definitions and a parameter, a numbering series, a user with rights, a menu of three
// levels, an open usage session, accounting accounts), and the test fixture that walks
// routines over it with the clock fixed.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fault_walk.h"
#include "support/temp_db.h"
#include "support/walk_database.h"

namespace tessela::rs {
class Connection;
}

namespace tessela::testing {

// Creates the schema and the fixture's rows on an empty database.
void fill_fault_fixture(rs::Connection& conn);
// Writes the fixture into a new SQLite file at `path` (closed when it returns).
void make_fault_fixture(const std::string& path);

// One walker per database (SQLite, and PostgreSQL when TESSELA_PG names a server; with
// TESSELA_REQUIRE_PG=1 its absence fails) per test suite; the suite prints its fault points
// at the end.
class FaultWalkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // A failure found in SetUpTestSuite reads as a skip to ctest: each test fails here instead.
  void SetUp() override;

  // A routine whose body runs on objects that prepare made: prepare gets the connection
  // string and returns the body (see Routine).
  static Routine routine(
      std::string name, std::function<std::function<RoutineOutcome()>(const std::string&)> prepare);

  // Walks the routine on every database; returns its fault points (the same on each).
  static int walk(const Routine& r);

 private:
  static test::TempDir* dir_;
  static std::vector<std::unique_ptr<WalkDatabase>>* databases_;
  static std::vector<std::unique_ptr<FaultWalk>>* walks_;
  static bool postgresql_missing_;  // required (TESSELA_REQUIRE_PG=1) but not there
};

}  // namespace tessela::testing
