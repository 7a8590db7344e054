// A `tessela script` process adding contacts in a loop is killed (SIGKILL) at random moments,
// twenty times, on one SQLite file. Afterwards the file is sound, every contact a process
// reported is there whole, the contacts left without their pessoa and pessoafisica rows are
// only those the killed processes were writing (at most one each), and a new process goes on
// allocating oids above every one used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recordset/dialects/sqlite_functions.h"
#include "support/fault_fixture.h"
#include "support/run_tool.h"
#include "support/temp_db.h"

namespace tessela {
namespace {

using nlohmann::json;

// A read-write handle (it recovers the file after a crash), closed when it goes.
class Db {
 public:
  explicit Db(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    rs::sqlite::register_dialect_functions(db_);  // the schema's collation
  }
  ~Db() { sqlite3_close(db_); }
  // The first column of every row, as text.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      auto* t = sqlite3_column_text(st, 0);
      out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    sqlite3_finalize(st);
    return out;
  }
  long number(const std::string& sql) { return std::stol(column(sql).at(0)); }

 private:
  sqlite3* db_ = nullptr;
};

// The highest oid any table holds.
long highest_oid(Db& db) {
  long high = 0;
  for (const auto& t : db.column("SELECT name FROM sqlite_master WHERE type = 'table'")) {
    for (const auto& c : db.column("SELECT name FROM pragma_table_info('" + t + "')")) {
      if (c != "OID" && c != "oid") continue;
      auto v = db.column("SELECT COALESCE(MAX(OID), 0) FROM \"" + t + "\"");
      high = std::max(high, std::stol(v.at(0)));
    }
  }
  return high;
}

// The whole lines written to `path` so far.
int replied_lines(const std::string& path) {
  std::ifstream f(path);
  int n = 0;
  for (std::string line; std::getline(f, line) && !f.eof();) ++n;
  return n;
}

struct Killed {
  std::vector<long> reported;  // the oids of the contacts the process reported added
  long first = 0, last = 0;    // the oids allocated while it ran: first..last
  bool signalled = false;
};

// Starts `tessela script` adding contacts, kills it after `delay`, and reads what it reported.
Killed add_contacts_until_killed(const std::string& connection, const std::string& dir,
                                 std::chrono::milliseconds delay, int run) {
  std::string in = dir + "/in" + std::to_string(run), out = dir + "/out" + std::to_string(run);
  {
    std::ofstream f(in);
    f << json{{"create", "Tessela.CBase"}}.dump() << "\n"
      << json{{"object", 1}, {"get", "oConn"}}.dump() << "\n"
      << json{{"object", 2}, {"call", "OpenConn"}}.dump() << "\n";
    for (int i = 0; i < 5000; ++i)
      f << json{{"object", 1},
                {"call", "cadastrar_contato"},
                {"args", {"Contato " + std::to_string(i), 600, 500}}}
               .dump()
        << "\n";
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{TESSELA_TOOL, "script", "--db", connection};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, TESSELA_TOOL, &files, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  // The delay counts from the connection's opening: a slow start (a sanitized build on a busy
  // machine) must not leave every run killed before its loop began.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       replied_lines(out) < 3 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  Killed k;
  k.signalled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  std::ifstream replies(out);
  std::string line;
  for (int n = 0; std::getline(replies, line); ++n) {
    if (n < 3) continue;
    auto r = json::parse(line, nullptr, false);  // the last line may be cut short
    if (r.is_object() && r.contains("result")) k.reported.push_back(r["result"].get<long>());
  }
  return k;
}

TEST(CrashSafety, KilledContactLoopsLeaveASoundFileAndAtMostOneContactHalfWrittenEach) {
  test::TempDir dir;
  const std::string path = dir.file("crash.db");
  testing::make_fault_fixture(path);
  const std::string connection = test::sqlite_connection_string(path);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_ms(30, 250);

  std::vector<Killed> runs;
  long reported = 0;
  for (int run = 0; run < 20; ++run) {
    long before = Db(path).number("SELECT ULTIMO FROM controleoid");
    Killed k = add_contacts_until_killed(connection, dir.path(),
                                         std::chrono::milliseconds(delay_ms(random)), run);
    EXPECT_TRUE(k.signalled) << "run " << run << " ended before it was killed";
    k.first = before + 1;
    k.last = Db(path).number("SELECT ULTIMO FROM controleoid");
    reported += static_cast<long>(k.reported.size());
    runs.push_back(k);
  }
  EXPECT_GT(reported, 0) << "no process got as far as adding a contact";

  Db db(path);
  EXPECT_EQ(db.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // Every contact reported is whole: item, pessoa, pessoafisica, classification, grouping.
  for (const Killed& k : runs) {
    for (long oid : k.reported) {
      const std::string o = std::to_string(oid);
      EXPECT_EQ(db.number("SELECT COUNT(*) FROM item WHERE CID = 45 AND OID = " + o), 1) << o;
      EXPECT_EQ(db.number("SELECT COUNT(*) FROM pessoa WHERE OID = " + o), 1) << o;
      EXPECT_EQ(db.number("SELECT COUNT(*) FROM pessoafisica WHERE OID = " + o), 1) << o;
      EXPECT_EQ(
          db.number("SELECT COUNT(*) FROM classificacao WHERE RCATEGORIA = 1000 AND RITEM = " + o),
          1)
          << o;
      EXPECT_EQ(db.number("SELECT COUNT(*) FROM agrupamento WHERE RGRUPO = 500 AND RITEM = " + o),
                1)
          << o;
    }
  }
  // The contacts without their pessoa or pessoafisica row: each one the last a killed process
  // was writing, after everything it reported, at most one per process.
  std::vector<int> half_written(runs.size(), 0);
  for (const auto& o :
       db.column("SELECT OID FROM item WHERE CID = 45 AND (OID NOT IN (SELECT OID FROM pessoa) "
                 "OR OID NOT IN (SELECT OID FROM pessoafisica))")) {
    long oid = std::stol(o);
    bool owned = false;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      if (oid < runs[r].first || oid > runs[r].last) continue;
      owned = true;
      ++half_written[r];
      for (long done : runs[r].reported)
        EXPECT_LT(done, oid) << "a contact after the half-written one";
    }
    EXPECT_TRUE(owned) << "contact " << oid << " was written by no killed process";
  }
  for (std::size_t r = 0; r < runs.size(); ++r) EXPECT_LE(half_written[r], 1) << "run " << r;

  // A new process goes on above every oid used.
  const long high = highest_oid(db);
  auto replies = testing::run_script(
      {json{{"create", "Tessela.CBase"}}, json{{"object", 1}, {"get", "oConn"}},
       json{{"object", 2}, {"call", "OpenConn"}},
       json{{"object", 1}, {"call", "cadastrar_contato"}, {"args", {"Novo", 600, 500}}}},
      connection);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_GT(replies[3]["result"].get<long>(), high) << replies[3].dump();
  long halves = 0;
  for (int h : half_written) halves += h;
  std::printf("  %ld contacts reported in 20 killed runs, %ld left half-written\n", reported,
              halves);
}

}  // namespace
}  // namespace tessela
