// The one way native SQLite failures become tessela::Failure.
#pragma once
#include <cstdint>
#include <string>

struct sqlite3;

namespace tessela::rs::sqlite {

// The layer's number for a native result code and its message (see dberr in core/failure.h).
std::int32_t error_number(int rc, const std::string& message);

// Throws Failure with the mapped number and the engine's text when rc is no success
// (SQLITE_OK, SQLITE_ROW, SQLITE_DONE); reads the text from db (may be null).
void check(int rc, sqlite3* db);

}  // namespace tessela::rs::sqlite
