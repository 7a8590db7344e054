// Oids and numbers under concurrent callers: processes of their own, each with its own
// connection to one SQLite file, rely on the database alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "conn/cconn.h"
#include "host/event_log.h"
#include "records/cbase.h"
#include "recordset/schema.h"

namespace tessela {
namespace {

constexpr int kProcesses = 8;
constexpr int kEach = 300;

// One child: kEach oids and kEach numbers of the code NF, alternately, written to `out` one a
// line ("oid N", "num N"); exit code 1 at the first failure, its LastError written last.
[[noreturn]] void take(const std::string& cs, const std::filesystem::path& out) {
  host::set_event_sink(std::make_shared<host::MemorySink>());
  std::ofstream file(out);
  auto base = make<CBase>();
  base->IsWeb = false;
  base->oConn->IsWeb = false;
  base->oConn->ConfigureConn(false, cs);
  int code = base->oConn->OpenConn() ? 0 : 1;
  for (int i = 0; i < kEach && code == 0; ++i) {
    std::int32_t oid = base->Gerar_Oid();
    std::int32_t number = oid == -1 ? -1 : base->fObterNovoNumOrd("NF");
    if (number == -1) {
      code = 1;
      break;
    }
    file << "oid " << oid << "\nnum " << number << "\n";
  }
  if (code) file << "error " << base->LastError << " / " << base->oConn->LastError << "\n";
  file.close();
  _exit(code);
}

TEST(RecordsConcurrency, ProcessesTakeDistinctOidsAndConsecutiveNumbers) {
  auto dir = std::filesystem::temp_directory_path() /
             ("tessela-records-concurrency-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string cs = "Provider=SQLite;Data Source=" + (dir / "t.db").string();
  {
    auto conn = make<CConn>();
    conn->IsWeb = false;
    conn->ConfigureConn(false, cs);
    ASSERT_TRUE(conn->OpenConn()) << conn->LastError;
    rs::create_schema(*conn->conex);
    conn->CloseConn();  // the children open their own
  }

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) take(cs, dir / ("child" + std::to_string(p)));
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::set<std::int32_t> oids, numbers;
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream in(dir / ("child" + std::to_string(p)));
    for (std::string kind, value; in >> kind && std::getline(in, value);) {
      ASSERT_NE(kind, "error") << value;
      (kind == "oid" ? oids : numbers).insert(std::stoi(value));
    }
  }
  EXPECT_EQ(oids.size(), std::size_t{kProcesses * kEach});
  ASSERT_EQ(numbers.size(), std::size_t{kProcesses * kEach});
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), kProcesses * kEach);

  // The rows of the numbers carry oids of their own, distinct from all the others.
  auto conn = make<CConn>();
  conn->IsWeb = false;
  conn->ConfigureConn(false, cs);
  ASSERT_TRUE(conn->OpenConn());
  std::string q = "SELECT OID, DESCRICAO FROM chaveunica";
  auto rows = conn->RunSQL(q);
  ASSERT_TRUE(rows) << conn->LastError;
  std::set<std::string> descricoes;
  for (; !rows->IsEOF(); rows->MoveNext()) {
    EXPECT_TRUE(oids.insert(rows->Value("OID").to_long()).second);
    descricoes.insert(rows->Value("DESCRICAO").to_string());
  }
  rows->Close();
  conn->CloseConn();
  EXPECT_EQ(descricoes.size(), std::size_t{kProcesses * kEach});
  EXPECT_EQ(oids.size(), std::size_t{2 * kProcesses * kEach});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessela
