// Turns at a SQLite file's write lock, shared by the processes writing to it: a process that
// dies holding or waiting for a turn does not stop the others, a connection's close or failed
// BEGIN gives its turn back, reads take none, and where no file can be shared nothing changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "recordset/fixture.h"
#include "recordset/providers/sqlite/turns.h"

namespace tessela::rs::testing {
namespace {

using sqlite::Turns;
constexpr auto kForever = std::chrono::steady_clock::time_point::max();

class SqliteTurns : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = open_connection(db.connection_string());
    c->Execute("CREATE TABLE t (n INTEGER)");
    c->Close();  // its turn given back
  }

  long rows() {
    auto c = open_connection(db.connection_string());
    return scalar_of(c, "SELECT count(*) FROM t").to_long();
  }

  // Forks a process running `body`; it writes a byte to the returned pipe when `body` says.
  pid_t child(int& ready, const std::function<void(const std::function<void()>&)>& body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      try {
        body([&] {
          char c = 1;
          if (write(fds[1], &c, 1) != 1) _exit(2);
        });
      } catch (...) {
        _exit(1);
      }
      for (;;) pause();  // until killed
    }
    close(fds[1]);
    ready = fds[0];
    return pid;
  }

  static void kill_child(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  // Waits (a bounded number of looks) until `n` tickets are queued at the file.
  static bool queued_reaches(const Turns& turns, std::uint32_t n) {
    for (int i = 0; i < 20000 && turns.queued() != n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return turns.queued() == n;
  }

  test::TempDb db;
};

TEST_F(SqliteTurns, AProcessKilledHoldingOrWaitingForATurnDoesNotStopTheOthers) {
  for (const bool holding : {true, false}) {
    SCOPED_TRACE(holding ? "killed holding its turn, inside its transaction"
                         : "killed waiting for its turn");
    Turns ours(db.path());
    ASSERT_TRUE(ours.shared());
    // Waiting: the turn is this process's when the other asks.
    if (!holding) ours.take(kForever);
    int ready = -1;
    const pid_t pid = child(ready, [&](const auto& signal) {
      if (!holding) signal();
      auto c = open_connection(db.connection_string());
      c->BeginTrans();
      c->Execute("INSERT INTO t VALUES (1)");
      signal();
    });
    char byte = 0;
    ASSERT_EQ(read(ready, &byte, 1), 1);
    close(ready);
    // Waiting: killed once its ticket is behind ours.
    if (!holding) {
      ASSERT_TRUE(queued_reaches(ours, 2));
    }
    kill_child(pid);
    ours.give_back();

    auto c = open_connection(db.connection_string());
    c->Execute("INSERT INTO t VALUES (2)");
    c->Close();
    EXPECT_EQ(ours.queued(), 0u);
    EXPECT_EQ(rows(), 1);  // the killed process's row is not there
    open_connection(db.connection_string())->Execute("DELETE FROM t");
  }
}

TEST_F(SqliteTurns, AConnectionGivesItsTurnBackWhenClosedOrRefusedTheLock) {
  struct Case {
    const char* what;
    std::function<void(const Ref<Connection>&)> act;
  };
  const Case cases[] = {
      {"closed inside its transaction",
       [](const Ref<Connection>& c) {
         c->BeginTrans();
         c->Execute("INSERT INTO t VALUES (1)");
         c->Close();
       }},
      {"its BEGIN refused: the lock is held outside the turns",
       [&](const Ref<Connection>& c) {
         sqlite3* other = nullptr;
         ASSERT_EQ(sqlite3_open(db.path().c_str(), &other), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
         EXPECT_NE(failure_of([&] { c->BeginTrans(); }).number(), 0);
         sqlite3_close(other);
       }},
  };
  Turns observer(db.path());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = open_connection(db.connection_string(), 1);
    k.act(c);
    EXPECT_EQ(observer.queued(), 0u);
  }
  EXPECT_EQ(rows(), 0);
}

TEST_F(SqliteTurns, AReadTakesNoTurn) {
  auto c = open_connection(db.connection_string());
  Turns other(db.path());
  other.take(kForever);
  c->Execute("SELECT count(*) FROM t");
  EXPECT_EQ(scalar_of(c, "SELECT count(*) FROM t"), Variant(0));
  other.give_back();
  // Had the reads waited, their connection would hold the turn now.
  EXPECT_EQ(other.queued(), 0u);
}

TEST_F(SqliteTurns, TheFileBesideTheDatabaseHasItsPermissions) {
  std::filesystem::remove(Turns::file_for(db.path()));
  ASSERT_EQ(chmod(db.path().c_str(), 0666), 0);
  open_connection(db.connection_string())->Execute("INSERT INTO t VALUES (1)");
  struct stat st {};
  ASSERT_EQ(stat(Turns::file_for(db.path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(SqliteTurns, AFileOpenedOnlyToReadTakesNoTurns) {
  std::filesystem::remove(Turns::file_for(db.path()));
  auto c = open_connection("Provider=SQLite;Data Source=file:" + db.path() + "?mode=ro");
  EXPECT_EQ(scalar_of(c, "SELECT count(*) FROM t"), Variant(0));
  EXPECT_NE(failure_of([&] { c->Execute("INSERT INTO t VALUES (1)"); }).number(), 0);
  EXPECT_FALSE(std::filesystem::exists(Turns::file_for(db.path())));
}

TEST(SqliteTurnsUnshared, WhereNoFileCanBeSharedNothingWaits) {
  test::TempDir dir;
  for (const std::string& database :
       {std::string(), std::string(":memory:"), dir.path(), dir.file("missing.db")}) {
    SCOPED_TRACE(database);
    Turns turns(database);
    EXPECT_FALSE(turns.shared());
    turns.take(kForever);
    EXPECT_FALSE(turns.in_transaction());
    EXPECT_EQ(turns.queued(), 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(Turns::file_for(dir.file("missing.db"))));
  // A database in memory writes as before.
  auto c = open_connection(test::sqlite_connection_string(":memory:"));
  c->Execute("CREATE TABLE t (n INTEGER)");
  c->BeginTrans();
  c->Execute("INSERT INTO t VALUES (1)");
  c->CommitTrans();
  EXPECT_EQ(scalar_of(c, "SELECT count(*) FROM t"), Variant(1));
}

}  // namespace
}  // namespace tessela::rs::testing
