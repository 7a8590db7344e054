// What both SQLite transports (the native one and the SQLite ODBC driver) share beyond the
// Dbms answers: how SQLite's own result codes become failures.
#pragma once
#include <string>

#include "core/failure.h"

namespace tessela::rs::engines {

// The failure for a SQLite result code and the engine's message.
Failure sqlite_failure(int rc, const std::string& message);

}  // namespace tessela::rs::engines
