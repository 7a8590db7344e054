// The small database the fault walks run on: the schema and a few rows for every routine of
// CConn, Menu and CBase (an item, a company and a contact, categories, additive definitions,
// a menu of three levels, a user with rights, accounting accounts).
#pragma once
#include <string>

namespace tessela::testing {

// Writes the fixture into a new file at `path` (closed when it returns).
void make_fault_fixture(const std::string& path);

}  // namespace tessela::testing
