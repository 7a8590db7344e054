// The ODBC provider's own behaviour: what it adds to the caller's connection string, UTF-8
// whatever the process locale, the connection pool, the statement trace, passwords masked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "conn/cconn.h"
#include "host/event_log.h"
#include "recordset/engines/dbms.h"
#include "recordset/fixture.h"
#include "recordset/pool.h"
#include "recordset/providers/odbc/driver.h"
#include "recordset/providers/provider.h"
#include "recordset/schema.h"
#include "recordset/trace.h"
#include "support/provider_context.h"

namespace tessela::rs::testing {
namespace {

using odbc::DriverKind;
using tessela::testing::postgresql_connection_string;
using tessela::testing::postgresql_fresh_schema;
using tessela::testing::postgresql_native_string;
using tessela::testing::provider_ready;
using tessela::testing::providers;

// The index depends on the order of the list that providers() returns. OdbcPostgresql passes this
// entry to provider_ready before connecting, so a reordered list would have it check the readiness
// of a different provider.
const tessela::testing::ProviderContext& postgresql() {
  return providers()[2];
}

// Each row gives the caller's string and credentials and the exact text the driver must receive,
// so key order, braces and the closing semicolon all count. A rewritten setting is taken out of
// its place and put at the end: in the second row ConnSettings stands between Driver and Server,
// and comes out after both.
TEST(OdbcConnectionString, SettingsAreAddedKeepingWhatTheCallersStringMeans) {
  // Goes after the caller's own statements, so a client_encoding the caller sets earlier is
  // overridden by this one.
  const std::string utf8 = "SET client_encoding TO 'UTF8'";
  struct Case {
    const char* what;
    std::string given, user, password;
    DriverKind kind;
    std::string expected;
  };
  // Quoting is the delicate part. Unbraced, a '+' stands for a space and %27 for a quote, so
  // a+TO+%271%27 becomes a TO '1'; inside braces the '+' stays as it is. The password p;q} must be
  // braced because of its semicolon, and its closing brace doubled, which gives {p;q}}}.
  const Case cases[] = {
      {"psqlODBC gets UTF-8", "Driver={PostgreSQL Unicode};Server=h", "", "",
       DriverKind::PostgreSql, "Driver={PostgreSQL Unicode};Server=h;ConnSettings={" + utf8 + "};"},
      {"the caller's settings run first, decoded as psqlODBC decodes an unbraced value",
       "Driver=x;ConnSettings=SET a+TO+%271%27;Server=h;", "", "", DriverKind::PostgreSql,
       "Driver=x;Server=h;ConnSettings={SET a TO '1'; " + utf8 + "};"},
      {"a braced value is taken as written", "ConnSettings={SET a TO 1; SET b TO '+'};Driver=x;",
       "", "", DriverKind::PostgreSql,
       "Driver=x;ConnSettings={SET a TO 1; SET b TO '+'; " + utf8 + "};"},
      {"psqlODBC reads the last of repeated settings",
       "ConnSettings=SET a TO 1;Driver=x;ConnSettings={SET b TO 2;};", "", "",
       DriverKind::PostgreSql, "Driver=x;ConnSettings={SET b TO 2; " + utf8 + "};"},
      {"user and password given apart replace the string's", "Driver=x;UID=a;PWD=b;", "ana", "p;q}",
       DriverKind::PostgreSql, "Driver=x;UID=ana;PWD={p;q}}};ConnSettings={" + utf8 + "};"},
      {"the SQLite driver loads the dialect module first", "Driver={SQLite3};Database=/tmp/a.db",
       "", "", DriverKind::Sqlite, "Driver={SQLite3};Database=/tmp/a.db;LoadExt=/m/ext.so;"},
      {"then the caller's modules; the driver reads the first LoadExt only",
       "LoadExt=/a.so,/b.so;Driver={SQLite3};LoadExt=/c.so;", "", "", DriverKind::Sqlite,
       "Driver={SQLite3};LoadExt=/m/ext.so,/a.so,/b.so;"},
      {"other drivers get the string unchanged", "DSN=sqlserver;Trusted_Connection=yes", "", "",
       DriverKind::Other, "DSN=sqlserver;Trusted_Connection=yes"},
  };
  for (const auto& c : cases) {
    ConnectionSettings s{c.given, c.user, c.password, 15, 30};
    EXPECT_EQ(odbc::driver_connection_string(s, c.kind, "/m/ext.so"), c.expected) << c.what;
  }
  // LoadExt is a comma-separated list, so a module path that itself holds a comma would be read as
  // two modules. Such a path must be refused with an error instead of being written into the
  // string.
  ConnectionSettings s{"Driver={SQLite3};", "", "", 15, 30};
  EXPECT_EQ(
      failure_number([&] { odbc::driver_connection_string(s, DriverKind::Sqlite, "/a,b/ext.so"); }),
      dberr::kOther);
}

// The kind decides which settings driver_connection_string adds. The key matches in either case,
// the value may be a braced registered name or a library path, and a driver or DSN that is not
// recognised gives Other, for which the string is left as it came.
TEST(OdbcConnectionString, DriverIsFoundByItsRegisteredNameLibraryOrDsn) {
  EXPECT_EQ(odbc::driver_kind("Driver={PostgreSQL Unicode};Server=h;"), DriverKind::PostgreSql);
  EXPECT_EQ(odbc::driver_kind("driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so"),
            DriverKind::PostgreSql);
  EXPECT_EQ(odbc::driver_kind("Driver={SQLite3};Database=x"), DriverKind::Sqlite);
  EXPECT_EQ(odbc::driver_kind("Driver={Nenhum};"), DriverKind::Other);
  EXPECT_EQ(odbc::driver_kind("DSN=nenhum;"), DriverKind::Other);
}

// A DSN's own ConnSettings still run: the string's value would replace the DSN's entry.
TEST(OdbcConnectionString, DsnSettingsAreKept) {
  // The ini file lives in a temporary directory, so the test needs no DSN registered on the
  // machine.
  test::TempDir dir;
  std::string ini = dir.file("odbc.ini");
  std::ofstream(ini) << "[tessela_dsn]\nDriver=PostgreSQL Unicode\nConnSettings=SET a TO 1\n"
                        "[tessela_sqlite]\nDriver=SQLite3\nLoadExt=/dsn.so\n";
  // Copied into a string before setenv, which may invalidate the storage getenv points to.
  // Afterwards the pointer serves only to tell whether the variable was set at all.
  const char* before = std::getenv("ODBCINI");
  std::string saved = before ? before : "";
  // unixODBC reads the user's data sources from the file this variable names, so both DSNs below
  // resolve to the temporary file.
  setenv("ODBCINI", ini.c_str(), 1);
  ConnectionSettings pg{"DSN=tessela_dsn;", "", "", 15, 30};
  ConnectionSettings lite{"DSN=tessela_sqlite;", "", "", 15, 30};
  EXPECT_EQ(odbc::driver_kind(pg.connection_string), DriverKind::PostgreSql);
  EXPECT_EQ(odbc::driver_kind(lite.connection_string), DriverKind::Sqlite);
  // The DSN's statement is copied into the string ahead of the encoding statement, so both run.
  // With the encoding alone, SET a TO 1 would be lost.
  EXPECT_EQ(odbc::driver_connection_string(pg, DriverKind::PostgreSql, ""),
            "DSN=tessela_dsn;ConnSettings={SET a TO 1; SET client_encoding TO 'UTF8'};");
  EXPECT_EQ(odbc::driver_connection_string(lite, DriverKind::Sqlite, "/m.so"),
            "DSN=tessela_sqlite;LoadExt=/m.so,/dsn.so;");
  // The environment belongs to the whole process and later tests read it. A variable that was not
  // set is removed, not left as an empty value. The checks above are EXPECT and not ASSERT, so a
  // failed one still reaches this point.
  if (before)
    setenv("ODBCINI", saved.c_str(), 1);
  else
    unsetenv("ODBCINI");
}

// A server that takes the connection and never answers: the login waits ConnectionTimeout,
// not the network's own minutes.
TEST(OdbcConnect, ConnectionTimeOutBoundsTheLogin) {
  // Nothing here calls accept: the kernel completes the TCP handshake for a listening socket, so
  // the driver connects and then waits for a reply to its login that never comes.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  // sin_port stays zero, so the kernel picks a free port; getsockname reads it back for the
  // connection string.
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length), 0);
  auto c = make<Connection>();
  c->ConnectionTimeout = 1;
  // Measured around Open alone. The bound checked later is 10 seconds against a time-out of 1,
  // wide enough for a loaded machine yet far below the network's own limits.
  auto started = std::chrono::steady_clock::now();
  Failure f = failure_of([&] {
    c->Open("Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" +
            std::to_string(ntohs(at.sin_port)) + ";Database=x;Uid=u;Pwd=calado;");
  });
  auto elapsed = std::chrono::steady_clock::now() - started;
  close(fd);
  EXPECT_EQ(f.number(), dberr::kOther) << f.description();
  // The driver's message must name the time-out, which tells this failure from a refused
  // connection, and must not repeat the password from the string.
  EXPECT_NE(f.description().find("timeout"), std::string::npos) << f.description();
  EXPECT_EQ(f.description().find("calado"), std::string::npos) << f.description();
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_EQ(c->State(), adStateClosed);
}

// Oracle refuses "=" on a CLOB (aditivo.LSVALOR): the optimistic guard of an update compares
// long data there through DBMS_LOB.COMPARE. Oracle cannot run here; this is the text it gets.
TEST(Dbms, TheGuardComparesLongDataThroughDbmsLobOnOracleOnly) {
  struct Case {
    const char* dbms;
    bool long_data;
    const char* guard;
  };
  // The rows cover three shapes. Where the database has a null-safe operator, one marker is
  // enough; elsewhere the equality is joined by a second test for two nulls, because "=" with a
  // null is never true. Only Oracle with long data swaps the equality for the function call, as
  // the second and third rows show.
  const Case cases[] = {
      {"Oracle", true,
       "(DBMS_LOB.COMPARE(\"LSVALOR\", ?) = 0 OR (\"LSVALOR\" IS NULL AND ? IS NULL))"},
      {"Oracle", false, "(\"LSVALOR\" = ? OR (\"LSVALOR\" IS NULL AND ? IS NULL))"},
      {"Microsoft SQL Server", true, "(\"LSVALOR\" = ? OR (\"LSVALOR\" IS NULL AND ? IS NULL))"},
      {"PostgreSQL", true, "\"LSVALOR\" IS NOT DISTINCT FROM ?"},
      {"SQLite", true, "\"LSVALOR\" IS ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dbms) + (c.long_data ? ", long data" : ""));
    std::unique_ptr<Dbms> dbms = dbms_named(c.dbms);
    EXPECT_EQ(dbms->null_safe_equals("\"LSVALOR\"", c.long_data), c.guard);
    // The expected count is derived from the guard's own text: a guard containing "? IS NULL"
    // repeats the value, so it must be bound twice. Oracle's guard gives 2, SQLite's "LSVALOR" IS
    // ? gives 1. A caller that binds by this count would shift the parameters after the guard if
    // the two disagreed.
    EXPECT_EQ(dbms->markers_per_guard(),
              std::string(c.guard).find("? IS NULL") != std::string::npos ? 2 : 1);
  }
}

// The drivers describe long text as long data, which is what the guard goes by.
class OdbcLongData : public ::testing::TestWithParam<tessela::testing::ProviderContext> {};

TEST_P(OdbcLongData, LongTextColumnsAreDescribedAsLongData) {
  if (!tessela::testing::provider_ready(GetParam())) return;
  // The process id and the provider's name keep parallel runs and the suite's own instances out of
  // each other's directory.
  auto dir = std::filesystem::temp_directory_path() /
             ("tessela-longdata-" + std::to_string(getpid()) + "-" + GetParam().name);
  std::filesystem::create_directories(dir);
  auto conn = make<CConn>();
  conn->IsWeb = false;
  conn->ConfigureConn(false, GetParam().connection_string(dir));
  ASSERT_TRUE(conn->OpenConn()) << conn->LastError;
  create_schema(*conn->conex);
  ResultSet r;
  // Asks the provider directly for the column descriptions: a long text, an ordinary text and an
  // integer key, so that a driver describing every text as long would fail too.
  conn->conex->provider().query("SELECT LSVALOR, SVALOR, OID FROM aditivo", {}, QueryOptions{}, r);
  // Must stop the test, since the next lines index the first three columns.
  ASSERT_GE(r.columns.size(), 3u);
  EXPECT_TRUE(r.columns[0].long_data);
  EXPECT_FALSE(r.columns[1].long_data);
  EXPECT_FALSE(r.columns[2].long_data);
  // And an update of long text passes its guard.
  conn->conex->Execute(
      "INSERT INTO aditivo (OID, RITEM, RDEFINICAO, LSVALOR) VALUES (1, 1, 1, 'a')");
  std::string sql = "SELECT * FROM aditivo WHERE OID = 1";
  // Optimistic locking makes Update compare the row with the values read, so the old 'a' in
  // LSVALOR goes through the null-safe guard. The new value of 5000 characters then has to be
  // bound as a parameter as well.
  auto set = conn->RunSQL(sql, adOpenKeyset, adLockOptimistic);
  ASSERT_TRUE(set) << conn->LastError;
  set->SetValue("LSVALOR", Variant(std::string(5000, 'x')));
  set->Update();
  set->Close();
  conn->CloseConn();
  std::filesystem::remove_all(dir);
}

// SQLite is left out by name; the remaining providers each get an instance of the suite, named by
// provider_name.
INSTANTIATE_TEST_SUITE_P(Providers, OdbcLongData, ::testing::ValuesIn([] {
                           std::vector<tessela::testing::ProviderContext> odbc;
                           for (const auto& p : tessela::testing::providers())
                             if (p.name != "SQLite") odbc.push_back(p);
                           return odbc;
                         }()),
                         tessela::testing::provider_name);

// Gives each test a connection string to a fresh schema and puts the pool back as it was. Pool
// settings and kept connections are shared by the whole process, so a test may change them freely
// only because TearDown restores the settings and then empties the pool.
class OdbcPostgresql : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!provider_ready(postgresql())) return;
    cs = postgresql_fresh_schema();
    saved = pool_settings();
  }
  void TearDown() override {
    set_pool_settings(saved);
    clear_pool();
  }
  static Variant scalar(const Ref<Connection>& c, const std::string& text) {
    return scalar_of(c, text);
  }
  static Variant native_scalar(const Ref<Connection>& c, const std::string& text) {
    return native_scalar_of(c, text);
  }
  // The process id of the server's backend identifies the session. Equal ids on two connections
  // mean the pool handed the same session back; different ids mean a new one was opened. The pool
  // tests below rest on this.
  int backend(const Ref<Connection>& c) {
    return native_scalar(c, "SELECT pg_backend_pid()").to_long();
  }

  // Must end in a semicolon, since tests append settings such as ApplicationName directly. The
  // pool keeps connections by string, so an appended setting is also how a test gets a session
  // apart from those kept for cs.
  std::string cs;
  PoolSettings saved;
};

// psqlODBC takes its encoding from the locale of the environment (SQL_ASCII under C, LATIN1
// under a Latin-1 locale); the provider makes it UTF-8 whatever the locale. Each locale runs
// in a process of its own.
TEST_F(OdbcPostgresql, TextsAreUtf8WhateverTheLocale) {
  // Created once by the parent. The children insert into the same table and tell their rows apart
  // by the number at the end of the text.
  auto c = open_connection(cs);
  c->Execute("CREATE TABLE t (s varchar(40))");
  c->Close();
  test::TempDir locales;
  // The Latin-1 locale is built in a temporary directory, since a machine may not have it
  // installed. LOCPATH in the child then points the C library there.
  std::string make =
      "localedef -i pt_BR -f ISO-8859-1 " + locales.file("pt_BR.ISO-8859-1") + " 2>/dev/null";
  bool latin1 = std::system(make.c_str()) == 0;
  int row = 0;
  for (const char* locale : {"C", "pt_BR.ISO-8859-1"}) {
    if (std::string(locale) != "C" && !latin1) {
      // Counts as a failure and not as a skip, so a machine without the locale sources cannot pass
      // with the Latin-1 half untested.
      ADD_FAILURE() << "localedef cannot build pt_BR.ISO-8859-1 here";
      continue;
    }
    // Gives 2 to the first locale and 4 to the second, the suffix that each child writes and later
    // selects by.
    row += 2;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // An assertion in the child would not reach the parent's results, so the child reports through
    // its exit code. It leaves by _exit, which skips the exit handlers and static destructors
    // copied from the parent.
    if (pid == 0) {
      setenv("LOCPATH", locales.path().c_str(), 1);
      setenv("LC_ALL", locale, 1);
      int code = 0;
      try {
        // The variables must be set before this call, which reads them, and the locale must be in
        // force before the first connection, when the driver looks at it.
        if (!std::setlocale(LC_ALL, "")) _exit(3);
        auto conn = open_connection(cs);
        if (native_scalar(conn, "SHOW client_encoding") != Variant("UTF8")) _exit(4);
        // The accented letters take two bytes each in UTF-8, so the lengths reveal a wrong
        // encoding. "ação é ü 2" has 10 characters in 14 bytes, and "coração 2" has 9 in 11; LEN
        // gives 10 and 9 only if the server decoded the bytes as UTF-8.
        const std::string text = "ação é ü " + std::to_string(row);
        // One text travels as a bound parameter and the next as part of the statement, since the
        // driver converts the two separately.
        conn->Execute("INSERT INTO t VALUES (?)", std::vector<Variant>{Variant(text)});
        conn->Execute("INSERT INTO t VALUES ('coração " + std::to_string(row) + "')");
        // The pattern selects just this child's two rows, and the order puts "ação" before
        // "coração", which the checks by position need.
        auto rs = open_set(
            conn, "SELECT s, LEN(s) FROM t WHERE s LIKE '%" + std::to_string(row) + "' ORDER BY s");
        if (rs->Value(0) != Variant(text) || rs->Value(1) != Variant(10)) code = 5;
        rs->MoveNext();
        if (rs->Value(0) != Variant("coração " + std::to_string(row)) || rs->Value(1) != Variant(9))
          code = 6;
      } catch (...) {
        code = 7;
      }
      _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code to read, so this comes before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << locale << ": 3 locale, 4 encoding, 5/6 texts garbled, 7 failure";
  }
}

TEST_F(OdbcPostgresql, ClosedConnectionIsTakenBackBySameString) {
  // The fields are whether the pool is on, how many connections it keeps for one string, and how
  // long one may stay idle.
  set_pool_settings({true, 4, std::chrono::seconds(60)});
  auto a = open_connection(cs);
  int first = backend(a);
  a->Close();
  // Counts only connections waiting in the pool: 1 after Close, and 0 again once b has taken the
  // connection out.
  EXPECT_EQ(pooled_connections(), 1u);
  auto b = open_connection(cs);
  EXPECT_EQ(backend(b), first);
  EXPECT_EQ(pooled_connections(), 0u);
  // Another string never gets it.
  auto other = open_connection(cs + "ApplicationName=outro;");
  EXPECT_NE(backend(other), first);
  b->Close();
  other->Close();

  // Both connections were just closed and kept, so the zero below shows that turning the pool off
  // also drops what it held.
  set_pool_settings({false, 4, std::chrono::seconds(60)});
  EXPECT_EQ(pooled_connections(), 0u);
  auto c = open_connection(cs);
  int fresh = backend(c);
  c->Close();
  auto d = open_connection(cs);
  EXPECT_NE(backend(d), fresh);
}

TEST_F(OdbcPostgresql, PooledConnectionComesBackWithoutTheTransactionLeftOpen) {
  set_pool_settings({true, 4, std::chrono::seconds(60)});
  auto a = open_connection(cs);
  a->Execute("CREATE TABLE t (n integer)");
  int pid = backend(a);
  // Sent natively, so the transaction is opened by the statement itself and not through a
  // transaction call of the connection. The pool must still undo it before handing the session on.
  a->execute_native("BEGIN");
  a->Execute("INSERT INTO t VALUES (1)");
  a->Close();
  auto b = open_connection(cs);
  // Checked first because a brand-new session would also show an empty table; only the same
  // backend proves the pooled session was cleaned.
  EXPECT_EQ(backend(b), pid);
  EXPECT_EQ(scalar(b, "SELECT count(*) FROM t"), Variant(0));
  b->Execute("INSERT INTO t VALUES (2)");  // autocommit again: another connection sees it
  // A different string gives another session, which sees row 2 only if it was committed. The count
  // is 1 and not 2 because row 1 was rolled back.
  auto other = make<Connection>();
  other->Open(cs + "ApplicationName=outro;");
  EXPECT_EQ(scalar(other, "SELECT count(*) FROM t"), Variant(1));
}

TEST_F(OdbcPostgresql, DeadOrIdleConnectionIsNotHandedOut) {
  set_pool_settings({true, 4, std::chrono::seconds(60)});
  auto a = open_connection(cs);
  int pid = backend(a);
  a->Close();
  // Needs a string of its own: with cs it would take the kept connection out of the pool and
  // terminate itself.
  auto killer = open_connection(cs + "ApplicationName=outro;");
  killer->open_native("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  // pg_terminate_backend only sends the signal; the pause lets the backend end, so that the pool
  // really holds a dead connection when b asks for one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto b = open_connection(cs);
  EXPECT_NE(backend(b), pid);
  b->Close();

  // With an idle time of zero a kept connection is already too old at the next request, and the 20
  // ms pause below makes certain that some time has passed.
  set_pool_settings({true, 4, std::chrono::seconds(0)});
  int kept = 0;
  {
    auto c = open_connection(cs);
    kept = backend(c);
  }  // released by its last reference
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto d = open_connection(cs);
  EXPECT_NE(backend(d), kept);
}

TEST_F(OdbcPostgresql, PoolKeepsAtMostItsSizePerString) {
  set_pool_settings({true, 2, std::chrono::seconds(60)});
  std::vector<Ref<Connection>> open;
  // The four must be open at the same time. Closing each before opening the next would reuse one
  // session and never reach the limit of 2.
  for (int i = 0; i < 4; ++i) open.push_back(open_connection(cs));
  for (auto& c : open) c->Close();
  EXPECT_EQ(pooled_connections(), 2u);
}

// A TCP proxy on 127.0.0.1 to a server port that can stop forwarding: a server that stopped
// answering as the network shows it (connections taken and kept open, nothing comes back).
class FreezingProxy {
 public:
  // The listener is ready and port_ is known before the thread starts, so port() is valid as soon
  // as the object exists. Binding to port zero lets the kernel choose a free one.
  explicit FreezingProxy(int target) : target_(target) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(listener_, 16);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // The thread is joined before a descriptor is closed, since it polls and reads them; closing
  // first could leave it using a number already given to another file. The join is short because
  // run() wakes at least every 20 ms. Each descriptor is closed here once, from pairs_, which
  // keeps the real numbers.
  ~FreezingProxy() {
    stop_ = true;
    thread_.join();
    for (auto [a, b] : pairs_) {
      close(a);
      close(b);
    }
    close(listener_);
  }
  int port() const { return port_; }
  // Takes effect when the thread builds its next poll list. While frozen, new connections are
  // still accepted, but bytes stay unread in the socket buffers and go on their way once
  // forwarding resumes.
  void freeze(bool on) { frozen_ = on; }

 private:
  // One thread serves all the connections. The poll list is rebuilt each round: the listener is at
  // 0 and pair k at 2k+1 and 2k+2, so an entry i belongs to pair (i - 1) / 2; entries 3 and 4 both
  // give pair 1. That needs pairs_ and open_ to keep the same order and never lose an element.
  void run() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      if (!frozen_)  // an end that has finished is -1, which poll passes over
        for (auto [a, b] : open_) fds.insert(fds.end(), {{a, POLLIN, 0}, {b, POLLIN, 0}});
      // The 20 ms limit is what lets the loop notice stop_ and frozen_ when there is no traffic.
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      // May append a pair, but fds was filled before, so the indexes of this round still match;
      // the new pair is polled from the next round on.
      if (fds[0].revents & POLLIN) accept_one();
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        auto& pair = pairs_[(i - 1) / 2];
        auto& ends = open_[(i - 1) / 2];
        int to = fds[i].fd == pair.first ? pair.second : pair.first;
        char buf[16384];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        // End of stream or an error on one side: the other side is told by closing its write half,
        // while data the opposite way can still flow. The finished end becomes -1 in open_,
        // otherwise poll would report it again at once each round.
        if (n <= 0) {
          shutdown(to, SHUT_WR);
          (fds[i].fd == ends.first ? ends.first : ends.second) = -1;
          continue;
        }
        // write may accept only part of the buffer, so the rest is sent in further turns. An error
        // drops what is left, and the closed end shows up in a later poll.
        for (ssize_t sent = 0; sent < n;) {
          ssize_t w = write(to, buf + sent, static_cast<std::size_t>(n - sent));
          if (w <= 0) break;
          sent += w;
        }
      }
    }
  }
  // Opens the matching connection to the target for each client. If the server refuses, both
  // descriptors are closed here, because they never enter pairs_ and the destructor would not see
  // them.
  void accept_one() {
    int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<std::uint16_t>(target_));
    if (connect(server, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      close(client);
      close(server);
      return;
    }
    // Both lists receive the pair together to stay in step: pairs_ holds the numbers for
    // forwarding and closing, while open_ is the copy whose ends turn to -1.
    pairs_.emplace_back(client, server);
    open_.emplace_back(client, server);
  }

  int target_, listener_ = -1, port_ = 0;
  std::atomic<bool> frozen_{false}, stop_{false};
  std::vector<std::pair<int, int>> pairs_, open_;  // the proxy's thread only
  std::thread thread_;
};

// Lets a stalled server go on after a bound long past any time-out under test, so that a
// call the time-out failed to end still returns; resumed() tells whether it had to.
class Resumer {
 public:
  // The thread waits for finish() or for 30 seconds, whichever comes first, and calls resume in
  // both cases; resumed_ becomes true only when the time ran out. The predicate covers a finish()
  // that arrives before the wait begins, as well as spurious wake-ups.
  explicit Resumer(std::function<void()> resume)
      : thread_([this, resume] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return done_; })) resumed_ = true;
          resume();
        }) {}
  // Covers a test that leaves early. A second finish() does no harm: the thread is no longer
  // joinable and the same result is returned.
  ~Resumer() { finish(); }
  // Resumes now; true when the bound had passed first.
  bool finish() {
    {
      // done_ changes under the mutex, so the waiting thread cannot test it and then miss the
      // notification.
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    // After the join, resume has run to its end, so the caller can count on the server going on
    // again.
    if (thread_.joinable()) thread_.join();
    return resumed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> resumed_{false};
  // Declared last on purpose: members are initialised in this order, and the thread uses the
  // mutex, the condition and both flags as soon as it starts.
  std::thread thread_;
};

// Replaces the text from "Port=" up to the next semicolon, or to the end if there is none. The
// string must contain "Port="; without it, replace throws std::out_of_range.
std::string with_port(std::string cs, int port) {
  auto at = cs.find("Port=");
  cs.replace(at, cs.find(';', at) - at, "Port=" + std::to_string(port));
  return cs;
}

// The command time-out holds whatever the server does: a call on a server that stopped
// answering ends with the time-out before the server goes on, the connection is lost (never
// pooled, every call refused) until it is closed and opened again. Through psqlODBC and on
// libpq alike.
TEST_F(OdbcPostgresql, CommandTimeOutHoldsWhenTheServerStopsAnswering) {
  // The pool is on so that a lost connection could be kept by mistake; the count of zero after
  // Close would mean nothing with the pool off.
  set_pool_settings({true, 4, std::chrono::seconds(60)});
  // Reads the number after "Port=", whose five characters are skipped, so the proxy forwards to
  // the same server the direct string names.
  auto server_port = [] {
    std::string pg = postgresql_connection_string();
    auto at = pg.find("Port=") + 5;
    return std::stoi(pg.substr(at, pg.find(';', at) - at));
  };
  FreezingProxy proxy(server_port());
  for (const std::string& direct : {cs, postgresql_native_string()}) {
    SCOPED_TRACE(direct);
    const std::string through = with_port(direct, proxy.port());
    // stop and resume both receive the backend's process id, so the two kinds of stall share one
    // loop; the proxy ignores it.
    struct Stall {
      const char* what;
      std::string connection_string;
      std::function<void(int backend)> stop, resume;
    };
    // In the first stall the server is alive and only the path is silent. In the second the
    // network works but the process is halted by SIGSTOP, which needs a server on this machine
    // whose processes the test may signal.
    const Stall stalls[] = {
        {"a proxy that stops forwarding", through, [&](int) { proxy.freeze(true); },
         [&](int) { proxy.freeze(false); }},
        {"a stopped backend", direct, [](int pid) { ASSERT_EQ(kill(pid, SIGSTOP), 0); },
         [](int pid) { kill(pid, SIGCONT); }},
    };
    for (const auto& s : stalls) {
      SCOPED_TRACE(s.what);
      // Starts each round with no kept session, so the zero expected after Close speaks of this
      // round's connection alone.
      clear_pool();
      auto c = open_connection(s.connection_string, 2);
      int pid = backend(c);
      s.stop(pid);
      // The ASSERT inside a stop function returns only from that lambda, so the test has to look
      // for the failure and stop here.
      if (HasFatalFailure()) return;
      Resumer resumer([&] { s.resume(pid); });
      Failure f = failure_of([&] { c->Execute("SELECT 1"); });
      // finish() also wakes the server, which the reopening further down needs. False means the
      // call came back by its own time-out, before the 30 seconds were up.
      EXPECT_FALSE(resumer.finish()) << "the call waited for the server";
      EXPECT_EQ(f.number(), dberr::kTimeout) << f.description();
      // The next call must be refused outright with the lost-connection message, even though the
      // server is answering again by now.
      Failure lost = failure_of([&] { open_set(c, "SELECT 1"); });
      EXPECT_NE(lost.description().find("conexão perdida"), std::string::npos)
          << lost.description();
      c->Close();
      EXPECT_EQ(pooled_connections(), 0u);
      // The same object is usable again after Close and Open, with a new backend in place of the
      // lost one.
      c->Open(s.connection_string);
      EXPECT_EQ(scalar(c, "SELECT 1"), Variant(1));
      EXPECT_NE(backend(c), pid);
      c->Close();
    }

    // Connecting to a server that stopped answering ends with the connection time-out.
    proxy.freeze(true);
    auto c = make<Connection>();
    c->ConnectionTimeout = 2;
    // Thaws the proxy in any case, so the next string of the outer loop starts with forwarding on.
    Resumer resumer([&] { proxy.freeze(false); });
    Failure f = failure_of([&] { c->Open(through); });
    EXPECT_FALSE(resumer.finish()) << "the connect waited for the server";
    // A time-out while connecting is reported as kOther, unlike the kTimeout of a command.
    EXPECT_EQ(f.number(), dberr::kOther) << f.description();
    EXPECT_EQ(c->State(), adStateClosed);
  }
}

// Waits, a bounded while, until `done` holds; whether it did.
bool eventually(const std::function<bool()>& done) {
  // 200 turns of 50 ms give about 10 seconds; the check after the loop covers a condition met
  // during the last sleep.
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// Idle connections are closed when their time is up though nothing else happens, and no
// more are kept in all than the total, whatever the strings.
TEST_F(OdbcPostgresql, IdleConnectionsCloseOnTimeAndStayUnderTheTotal) {
  // Stays open on a string of its own to the end of the test, so it never enters the pool or its
  // counts and can observe the server's sessions from outside.
  auto watcher = make<Connection>();
  watcher->Open(cs + "ApplicationName=observador;");
  auto sessions = [&](const std::string& where) {
    return native_scalar(watcher, "SELECT count(*) FROM pg_stat_activity WHERE " + where).to_long();
  };
  set_pool_settings({true, 4, std::chrono::seconds(1)});
  auto a = open_connection(cs);
  const std::string pid = std::to_string(backend(a));
  a->Close();
  EXPECT_EQ(pooled_connections(), 1u);
  // No connection is opened or closed while waiting, so only the pool's own timer can bring the
  // count to zero. The server's view is checked next, since dropping the entry without closing the
  // session would pass this line.
  EXPECT_TRUE(eventually([] { return pooled_connections() == 0; }));
  EXPECT_TRUE(eventually([&] { return sessions("pid = " + pid) == 0; }));

  // The fourth field is the total over all strings. Each of the five strings below has one
  // connection, far from the 8 allowed per string, so only the total of 3 can do the trimming.
  set_pool_settings({true, 8, std::chrono::seconds(60), 3});
  std::vector<Ref<Connection>> open;
  std::vector<int> pids;
  for (int i = 0; i < 5; ++i) {
    open.push_back(open_connection(cs + "ApplicationName=limite" + std::to_string(i) + ";"));
    pids.push_back(backend(open.back()));
  }
  // Closed in the order 0 to 4, so the two oldest give way and those of strings 2, 3 and 4 remain.
  for (auto& c : open) c->Close();
  EXPECT_EQ(pooled_connections(), 3u);
  std::string all;
  for (int p : pids) all += (all.empty() ? "" : ", ") + std::to_string(p);
  EXPECT_TRUE(eventually([&] { return sessions("pid IN (" + all + ")") == 3; }));
  auto last = open_connection(cs + "ApplicationName=limite4;");  // the most recent are kept
  EXPECT_EQ(backend(last), pids[4]);
}

// A child of fork() neither uses nor closes what its parent's pool keeps; its own pool, and
// its own reaper, work and end with it.
TEST_F(OdbcPostgresql, PoolSurvivesFork) {
  set_pool_settings({true, 4, std::chrono::seconds(60)});
  auto a = open_connection(cs);
  int pid = backend(a);
  a->Close();  // kept, and the reaper running
  // Empties the stdio buffers first: the child ends through std::exit, which flushes, and would
  // print the parent's pending output a second time.
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      // The child has a copy of the parent's memory, yet must see an empty pool, because the kept
      // connection's socket is still shared with the parent.
      if (pooled_connections() != 0) code = 2;
      auto c = open_connection(cs);
      if (backend(c) == pid) code = 3;
      c->Close();
      if (pooled_connections() != 1) code = 4;
    } catch (...) {
      code = 5;
    }
    std::exit(code);  // the pool's own end runs: its reaper stopped, its connection closed
  }
  int status = 0;
  // Polls without blocking, so a child stuck in its own exit makes the test fail after about 10
  // seconds instead of hanging it; it is then killed and reaped.
  bool ended = eventually([&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the child did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2 inherited, 3 parent's used, 4 not kept, 5 failure";
  // Had the child closed or used the inherited session, the parent would get a different backend
  // here or fail on the query.
  auto b = open_connection(cs);
  EXPECT_EQ(backend(b), pid);
  EXPECT_EQ(scalar(b, "SELECT 1"), Variant(1));
}

TEST_F(OdbcPostgresql, PasswordsNeverAppearInFailures) {
  std::string wrong = postgresql_connection_string();
  auto at = wrong.find("Port=");
  ASSERT_NE(at, std::string::npos);
  // Points at a port where no server is expected, so the connection fails and the message has a
  // reason to show the string.
  wrong.replace(at, wrong.find(';', at) - at, "Port=1");
  wrong += ";PWD=segredo-muito-forte;";
  Failure f = failure_of([&] { open_connection(wrong); });
  EXPECT_EQ(f.number(), dberr::kOther);
  EXPECT_EQ(f.description().find("segredo-muito-forte"), std::string::npos) << f.description();
  // The mask must be present: the password's absence alone would also be met by a message that
  // leaves out the string.
  EXPECT_NE(f.description().find("***"), std::string::npos) << f.description();

  auto c = make<Connection>();
  c->Open(cs, "postgres", "outro-segredo");
  // Here the password came through Open's arguments and not the string, and the failing statement
  // quotes it, so masking has to reach statement texts in failures too.
  f = failure_of([&] { c->Execute("SELECT 'outro-segredo' FROM nada"); });
  EXPECT_EQ(f.description().find("outro-segredo"), std::string::npos) << f.description();
}

// Every statement as one JSON line: text as the database got it, parameters by type and
// length only, rows, outcome and its number, the connection.
class StatementTrace : public ::testing::Test {
 protected:
  // The event sink is global to the process, so the one in place is kept for TearDown and replaced
  // by one in memory that a test can read.
  void SetUp() override {
    previous = host::event_sink();
    host::set_event_sink(log);
  }
  // An empty file name and a zero threshold turn tracing off, so the tests that follow do not
  // write to a directory this fixture has removed.
  void TearDown() override {
    trace::set_file("");
    trace::set_slow_threshold(std::chrono::milliseconds(0));
    host::set_event_sink(previous);
  }
  // Apart from SetUp, so that a test can open connections and create tables first without those
  // statements entering the trace.
  void start() { trace::set_file(dir.file("trace.jsonl")); }
  // Each line must parse on its own; a record broken over two lines makes parse throw and the test
  // fail.
  std::vector<nlohmann::json> lines() {
    std::ifstream in(dir.file("trace.jsonl"));
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // The unparsed text, for searches that must cover keys and values alike.
  std::string raw() {
    std::ifstream in(dir.file("trace.jsonl"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  test::TempDir dir;
  std::shared_ptr<host::MemorySink> log = std::make_shared<host::MemorySink>();
  std::shared_ptr<host::EventSink> previous;
};

TEST_F(StatementTrace, EachStatementIsOneLineWithoutValuesOrPasswords) {
  test::TempDir data;
  auto c =
      open_connection("Driver={SQLite3};Database=" + data.file("t.db") + ";PWD=senha-secreta;");
  c->Execute("CREATE TABLE t (n INTEGER PRIMARY KEY, s VARCHAR(20))");
  // Same database, opened without the password. It runs the two failing statements, so the
  // connection recorded for them can be compared with the first one's.
  auto other = open_connection("Driver={SQLite3};Database=" + data.file("t.db") + ";");
  start();
  c->Execute("INSERT INTO t VALUES (?, ?)",
             std::vector<Variant>{Variant(7), Variant("valor-oculto")});
  open_set(c, "SELECT ISNULL(s, 'senha-secreta') FROM t WHERE n = ?", adCmdText, adOpenStatic,
           adLockReadOnly, {Variant(7)});
  // failure_of keeps the expected errors from ending the test, which goes on to read what was
  // traced.
  failure_of([&] { other->Execute("SELECT * FROM nada"); });
  failure_of([&] { other->Execute("SELECT TOP 10 PERCENT n FROM t"); });

  auto got = lines();
  // Table creation came before start(), so exactly the four later statements are counted. It must
  // stop the test, as the lines below index up to 3.
  ASSERT_EQ(got.size(), 4u) << raw();
  EXPECT_EQ(got[0]["text"], "INSERT INTO t VALUES (?, ?)");
  // "valor-oculto" has 12 characters, so the length is recorded while the text itself is not.
  EXPECT_EQ(got[0]["params"],
            nlohmann::json::parse(R"([{"type":"Long","length":4},{"type":"String","length":12}])"));
  EXPECT_EQ(got[0]["rows"], 1);
  EXPECT_EQ(got[0]["outcome"], "ok");
  EXPECT_EQ(got[0]["number"], 0);
  // After translation; the password's text in a statement is the statement's, not a password.
  EXPECT_EQ(got[1]["text"], "SELECT ifnull(s, 'senha-secreta') FROM t WHERE n = ?");
  EXPECT_EQ(got[1]["rows"], 1);
  EXPECT_EQ(got[0]["connection"], got[1]["connection"]);
  EXPECT_EQ(got[2]["outcome"], "error");
  EXPECT_EQ(got[2]["number"], dberr::kUnknownObject);
  EXPECT_NE(got[2]["connection"], got[0]["connection"]);
  // A text the dialect refuses is traced as written, failed by name.
  EXPECT_EQ(got[3]["text"], "SELECT TOP 10 PERCENT n FROM t");
  EXPECT_EQ(got[3]["outcome"], "error");
  EXPECT_EQ(got[3]["number"], dberr::kSyntax);
  for (const auto& j : got) EXPECT_GE(j["elapsed_ms"].get<double>(), 0.0);
  EXPECT_EQ(raw().find("valor-oculto"), std::string::npos);
  EXPECT_EQ(raw().find("PWD"), std::string::npos);
  // No slow threshold is set in this test, so tracing to a file alone must leave the event log
  // untouched.
  EXPECT_TRUE(log->entries().empty());
}

TEST_F(StatementTrace, SlowStatementsAlsoGoToTheEventLog) {
  // Neither a file nor a threshold is set yet; either the threshold alone, as below, or its
  // removal at the end has to switch this answer.
  EXPECT_FALSE(trace::active());
  trace::set_slow_threshold(std::chrono::milliseconds(1), [](const std::string& text) {
    host::log_event(host::EventType::Information, text);
  });
  EXPECT_TRUE(trace::active());
  test::TempDir data;
  auto c = open_connection("Driver={SQLite3};Database=" + data.file("t.db") + ";");
  // Discards what opening the connection may have logged, so the entries examined below come from
  // the query.
  log->take();
  // Counts 300000 generated rows, work that takes well over the threshold of 1 ms without needing
  // a table.
  c->open_native(
      "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 300000) "
      "SELECT count(*) FROM r");
  auto entries = log->take();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().type, host::EventType::Information);
  EXPECT_NE(entries.back().text.find("Comando lento"), std::string::npos) << entries.back().text;
  EXPECT_NE(entries.back().text.find("WITH RECURSIVE"), std::string::npos);
  trace::set_slow_threshold(std::chrono::milliseconds(0));
  EXPECT_FALSE(trace::active());
  // A file that cannot be opened is reported at once by set_file, not later by the first statement
  // traced.
  EXPECT_EQ(failure_number([] { trace::set_file("/nonexistent/dir/trace.jsonl"); }), dberr::kOther);
}

}  // namespace
}  // namespace tessela::rs::testing
