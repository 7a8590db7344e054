// The read the SQLite provider keeps open after reading the schema's version: the statements
// that only read after it see the same state of the database; any other statement, and the
// next call, start after it ended.
#include <gtest/gtest.h>

#include <optional>

#include "recordset/fixture.h"
#include "recordset/providers/sqlite/transport.h"

namespace tessela::rs::testing {
namespace {

using SqliteKeptRead = RecordsetTest;

// Runs `sql` on the transport; the integer in the first column of its first row, if any.
std::optional<std::int64_t> run(sqlite::SqliteTransport& t, const std::string& sql) {
  auto st = t.prepare(sql);
  st->execute();
  ResultSet out;
  if (st->columns() > 0) {
    st->describe(out.columns);
    st->fetch(out, 0);
  }
  st->close();
  if (out.cells.empty() || out.cells[0].kind != Cell::kInteger) return std::nullopt;
  return out.cells[0].integer;
}

TEST_F(SqliteKeptRead, OnlyReadingStatementsJoinIt) {
  struct Case {
    const char* statement;
    std::optional<std::int64_t> count_seen;  // by the statement, where it reads the count
  };
  // Another connection inserts a row once the version is read: a statement that joins the
  // read still counts the rows before it; a write or a transaction's BEGIN begun inside that
  // older read would fail at once.
  const Case cases[] = {
      {"SELECT count(*) FROM item", 0},
      {"INSERT INTO item (OID) VALUES (100)", std::nullopt},
      {"BEGIN IMMEDIATE", std::nullopt},
      {"UPDATE item SET NOME = 'x'", std::nullopt},
  };
  auto other = open_connection(db.connection_string());
  int next = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    conn->Execute("DELETE FROM item");
    ConnectionSettings settings;
    settings.connection_string = db.connection_string();
    sqlite::SqliteTransport t(settings);
    ASSERT_TRUE(t.schema_version(true).has_value());
    other->Execute("INSERT INTO item (OID) VALUES (" + std::to_string(next++) + ")");
    std::optional<std::int64_t> seen;
    EXPECT_NO_THROW(seen = run(t, c.statement));
    EXPECT_EQ(seen, c.count_seen);
    if (std::string(c.statement).starts_with("BEGIN")) run(t, "COMMIT");
    // A reading statement leaves the read open for the next one; the end of the call ends it.
    if (c.count_seen) {
      EXPECT_EQ(run(t, "SELECT count(*) FROM item"), c.count_seen);
    }
    t.release_read();
    // The read has ended: the next statement sees the other connection's row.
    EXPECT_GE(run(t, "SELECT count(*) FROM item").value_or(0), 1);
  }
}

// Whether the WAL could be copied back whole: false while a read of an older state is open.
bool checkpoint_completes(const Ref<Connection>& other) {
  auto rs = other->open_native("PRAGMA wal_checkpoint(PASSIVE)");
  return rs->Value(1) == rs->Value(2);
}

TEST_F(SqliteKeptRead, EndsWithTheCallWhateverItsOutcome) {
  auto other = open_connection(db.connection_string());
  struct Case {
    const char* text;
    bool fails;
  };
  const Case cases[] = {
      {"SELECT count(*) FROM item", false},
      {"INSERT INTO item (OID) VALUES (7)", false},
      {"SELECT * FROM nada", true},  // refused after the version was read
      {"SELECT NADA FROM item", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.fails)
      EXPECT_NE(failure_number([&] { conn->Execute(c.text); }), 0);
    else
      conn->Execute(c.text);
    other->Execute("INSERT INTO semchave (NOME, N) VALUES ('x', 1)");
    EXPECT_TRUE(checkpoint_completes(other));
  }
}

}  // namespace
}  // namespace tessela::rs::testing
