// Failures of the SQLite provider: the layer's numbers with the engine's text, enforced
// time-outs, and passwords kept out of every error text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "recordset/connection_string.h"
#include "recordset/fixture.h"

namespace tessela::rs::testing {
namespace {

using RecordsetErrors = RecordsetTest;

TEST_F(RecordsetErrors, EngineFailuresCarryTheLayersNumbersAndTheEnginesText) {
  conn->Execute("INSERT INTO item (OID) VALUES (1)");
  struct Case {
    const char* sql;
    bool native;  // the engine's own failure; otherwise the dialect layer's refusal by name
    int number;
    const char* text;
  };
  const Case cases[] = {
      {"SELEC 1", true, dberr::kSyntax, "syntax error"},
      {"SELECT (1", true, dberr::kSyntax, "incomplete input"},
      {"SELECT nada()", true, dberr::kSyntax, "no such function"},
      {"SELEC 1", false, dberr::kSyntax, "O comando SELEC não é suportado no SQLite"},
      {"SELECT (1", false, dberr::kSyntax, "Um comando incompleto não é suportado no SQLite"},
      {"SELECT nada()", false, dberr::kSyntax, "NADA() não é suportado no SQLite"},
      {"INSERT INTO item (OID) VALUES (1)", false, dberr::kIntegrity, "UNIQUE constraint failed"},
      {"INSERT INTO oid_counter (v) VALUES (NULL)", false, dberr::kIntegrity, "NOT NULL"},
      {"SELECT * FROM nada", false, dberr::kUnknownObject, "no such table: nada"},
      {"SELECT NADA FROM item", false, dberr::kUnknownObject, "no such column: NADA"},
      {"INSERT INTO item (NADA) VALUES (1)", false, dberr::kUnknownObject,
       "has no column named NADA"},
      {"SELECT abs(-9223372036854775808)", false, dberr::kOther, "integer overflow"},
  };
  for (const auto& c : cases) {
    Failure f = failure_of([&] { c.native ? conn->open_native(c.sql) : open_set(conn, c.sql); });
    EXPECT_EQ(f.number(), c.number) << c.sql;
    EXPECT_NE(f.description().find(c.text), std::string::npos) << c.sql << ": " << f.description();
  }
}

TEST_F(RecordsetErrors, CommandTimeOutInterruptsAndLeavesTheConnectionUsable) {
  auto slow = open_connection(db.connection_string(), 1);
  auto start = std::chrono::steady_clock::now();
  Failure f = failure_of([&] {
    slow->execute_native(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
        "SELECT count(*) FROM c");
  });
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(f.number(), dberr::kTimeout);
  EXPECT_NE(f.description().find("Tempo limite"), std::string::npos) << f.description();
  EXPECT_LT(elapsed, std::chrono::seconds(30));  // a bound, not a speed
  auto rs = open_set(slow, "SELECT count(*) FROM item");
  EXPECT_EQ(rs->Value(0), Variant(0));
}

TEST_F(RecordsetErrors, LockWaitEndsAtTheCommandTimeOut) {
  auto holder = open_connection(db.connection_string());
  holder->execute_native("BEGIN IMMEDIATE");
  auto waiter = open_connection(db.connection_string(), 1);
  Failure f = failure_of([&] { waiter->Execute("INSERT INTO item (OID) VALUES (1)"); });
  EXPECT_EQ(f.number(), dberr::kTimeout) << f.description();
  holder->execute_native("COMMIT");
  EXPECT_EQ(waiter->Execute("INSERT INTO item (OID) VALUES (1)"), 1);
}

TEST_F(RecordsetErrors, TimeOutZeroWaitsWithoutLimit) {
  auto waiter = open_connection(db.connection_string(), 0);
  std::atomic<bool> locked{false};
  std::thread holder([&] {
    auto c = open_connection(db.connection_string());
    c->execute_native("BEGIN IMMEDIATE");
    locked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    c->execute_native("COMMIT");
  });
  while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // SQLite's own 0 would fail at once with "database is locked".
  EXPECT_EQ(waiter->Execute("INSERT INTO item (OID) VALUES (1)"), 1);
  holder.join();
}

TEST(RecordsetOpen, FileIsCreatedInWalModeWithForeignKeys) {
  test::TempDb db;
  auto conn = open_connection(db.connection_string());
  EXPECT_EQ(conn->open_native("PRAGMA journal_mode")->Value(0), Variant("wal"));
  conn->execute_native(
      "CREATE TABLE pai (id INTEGER PRIMARY KEY);"
      "CREATE TABLE filho (id INTEGER PRIMARY KEY, rpai INT REFERENCES pai(id));");
  EXPECT_EQ(failure_number([&] { conn->Execute("INSERT INTO filho VALUES (1, 99)"); }),
            dberr::kIntegrity);
  auto memory = open_connection(test::sqlite_connection_string(":memory:"));
  EXPECT_EQ(open_set(memory, "SELECT 1 + 1")->Value(0), Variant(2));
}

// The layer's own commit hook replaces SQLite's, which is what checkpoints the log: without
// it the log would hold every page ever written.
TEST(RecordsetOpen, TheWriteAheadLogIsCheckpointedAsItGrows) {
  test::TempDb db;
  auto conn = open_connection(db.connection_string());
  conn->execute_native("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)");
  const long page = conn->open_native("PRAGMA page_size")->Value(0).to_long();
  for (int i = 0; i < 3000; ++i)  // a page or more each, one commit each
    conn->execute_native("INSERT INTO t (b) VALUES (zeroblob(" + std::to_string(page) + "))");
  const auto log = std::filesystem::file_size(db.path() + "-wal");
  EXPECT_LT(log, static_cast<std::uintmax_t>(1500 * page)) << log;
  EXPECT_EQ(conn->open_native("SELECT COUNT(*) FROM t")->Value(0), Variant(3000));
}

TEST(RecordsetOpen, FailuresNeverShowThePassword) {
  test::TempDir dir;
  struct Case {
    std::string connection_string, password, shown;
  };
  const Case cases[] = {
      {"Provider=SQLite;Data Source=" + dir.file("falta/x.db") + ";PWD=segredo1", "", "falta/x.db"},
      // The password is hidden where the string carries it, not wherever its text occurs.
      {"Provider=SQLite;Data Source=" + dir.file("segredo2/x.db"), "segredo2", "segredo2/x.db"},
      {"Driver={Nenhum};Server=x;UID=u;Password={se;gredo3}", "", "Nenhum"},
  };
  for (const auto& c : cases) {
    auto conn = make<Connection>();
    Failure f = failure_of([&] { conn->Open(c.connection_string, "u", c.password); });
    EXPECT_EQ(f.number(), dberr::kOther) << f.description();
    for (const char* secret : {"segredo1", "se;gredo3", "gredo3"})
      EXPECT_EQ(f.description().find(secret), std::string::npos) << f.description();
    EXPECT_NE(f.description().find(c.shown), std::string::npos) << f.description();
    EXPECT_EQ(conn->State(), adStateClosed);
  }
}

TEST(ConnectionString, PairsAreReadAndPasswordsMasked) {
  const std::string s =
      " Provider = SQLite ; Data Source=/a b/x.db;PWD={a;b}}c};password='x''y';Extra";
  auto pairs = parse_connection_string(s);
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0].key, "Provider");
  EXPECT_EQ(pairs[0].value, "SQLite");
  EXPECT_EQ(pairs[1].value, "/a b/x.db");
  EXPECT_EQ(pairs[2].value, "a;b}c");
  EXPECT_EQ(pairs[3].value, "x'y");
  EXPECT_EQ(connection_attribute(s, "data source"), "/a b/x.db");
  EXPECT_FALSE(connection_attribute(s, "UID"));
  EXPECT_EQ(mask_connection_string(s),
            " Provider = SQLite ; Data Source=/a b/x.db;PWD=***;password=***;Extra");
  EXPECT_EQ(mask_connection_string("DSN=x"), "DSN=x");
}

// Each password form is masked where the string carries it, and nothing else: a short
// password leaves the rest of the text as written.
TEST(ConnectionString, EveryPasswordFormIsMaskedInPlace) {
  const std::pair<std::string, std::string> cases[] = {
      {"DSN=Driver Manager e;Pwd=e;UID=e", "DSN=Driver Manager e;Pwd=***;UID=e"},
      {"Password={a;b}}c};x=1", "Password=***;x=1"},
      {"pwd = 'x''y' ;Server=s", "pwd = *** ;Server=s"},
      {"Driver={PostgreSQL Unicode};pqopt={sslmode=disable password=segredo application_name=a};",
       "Driver={PostgreSQL Unicode};pqopt={sslmode=disable password=*** application_name=a};"},
      {"pqopt={password = 'se gr\\'edo' sslmode=require}",
       "pqopt={password = *** sslmode=require}"},
      {"pqopt={password=segredo}", "pqopt={password=***}"},
      {"host=127.0.0.1 password=segredo dbname=t", "host=127.0.0.1 password=*** dbname=t"},
      {"postgresql://joao:segredo@127.0.0.1:5432/t?sslmode=disable",
       "postgresql://joao:***@127.0.0.1:5432/t?sslmode=disable"},
      {"Provider=PostgreSQL;Data Source=postgres://u:p%40ss@h/db;",
       "Provider=PostgreSQL;Data Source=postgres://u:***@h/db;"},
      {"postgres://joao@h/t?password=segredo&sslmode=disable",
       "postgres://joao@h/t?password=***&sslmode=disable"},
      // No password: nothing changes.
      {"postgresql://joao@h:5432/t", "postgresql://joao@h:5432/t"},
      {"Data Source=/tmp/password=1.db;Database=passwords;UID=password",
       "Data Source=/tmp/password=1.db;Database=passwords;UID=password"},
      {"[unixODBC][Driver Manager]Data source name not found",
       "[unixODBC][Driver Manager]Data source name not found"},
  };
  for (const auto& [in, masked] : cases) EXPECT_EQ(mask_connection_string(in), masked) << in;
}

}  // namespace
}  // namespace tessela::rs::testing
