// The small database the fault walks run on (the schema and a few rows for every routine of
// CConn, Menu and CBase: a company with a contact, an address and a communication, additive
// definitions and a parameter, a numbering series, a user with rights, a menu of three
// levels, an open usage session, accounting accounts), and the test fixture that walks
// routines over it with the clock fixed.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/fault_walk.h"
#include "support/temp_db.h"

namespace tessela::testing {

// Writes the fixture into a new file at `path` (closed when it returns).
void make_fault_fixture(const std::string& path);

// One fixture database and one walker per test suite; the suite prints its fault points at
// the end.
class FaultWalkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  // A routine whose body runs on objects that prepare made: prepare gets the connection
  // string and returns the body (see Routine).
  static Routine routine(std::string name,
                         std::function<std::function<RoutineOutcome()>(const std::string&)> prepare);

  static FaultWalk& walker() { return *walk_; }

 private:
  static test::TempDir* dir_;
  static FaultWalk* walk_;
};

}  // namespace tessela::testing
