// Every failure path of CConn, walked one provider call at a time (support/fault_walk.h).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "conn/cconn.h"
#include "core/date.h"
#include "support/fault_fixture.h"
#include "support/fault_walk.h"
#include "support/temp_db.h"

namespace tessela {
namespace {

using testing::FaultWalk;
using testing::ProviderCall;
using testing::Routine;
using testing::RoutineOutcome;

class CConnFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clock::fix(Date{2004, 3, 5, 13, 45, 7});
    dir_ = new test::TempDir;
    testing::make_fault_fixture(dir_->file("fixture.db"));
    walk_ = new FaultWalk(dir_->file("fixture.db"));
  }
  static void TearDownTestSuite() {
    std::printf("CConn fault points:\n");
    walk_->print_summary();
    delete walk_;
    delete dir_;
    clock::fix(std::nullopt);
  }

  // A CConn configured on the connection, IsWeb false, opened unless `open` is false.
  static Ref<CConn> conn(const std::string& connection, bool open = true) {
    auto c = make<CConn>();
    c->IsWeb = false;
    c->ConfigureConn(false, connection);
    if (open) {
      EXPECT_TRUE(c->OpenConn()) << c->LastError;
    }
    return c;
  }

  // A routine of an opened CConn whose result fails when `ok` says so.
  static Routine on_open(std::string name, std::function<bool(CConn&)> body) {
    Routine r;
    r.name = std::move(name);
    r.prepare = [body](const std::string& cs) {
      Ref<CConn> c = conn(cs);
      return std::function<RoutineOutcome()>([c, body] {
        bool ok = body(*c);
        return RoutineOutcome{!ok, c->LastError, ok ? "ok" : c->LastError};
      });
    };
    return r;
  }

  static test::TempDir* dir_;
  static FaultWalk* walk_;
};
test::TempDir* CConnFaults::dir_ = nullptr;
FaultWalk* CConnFaults::walk_ = nullptr;

TEST_F(CConnFaults, OpenConnFailsOnlyWhenTheConnectionCannotOpen) {
  Routine r;
  r.name = "OpenConn";
  r.prepare = [](const std::string& cs) {
    Ref<CConn> c = conn(cs, false);
    return std::function<RoutineOutcome()>([c] {
      bool ok = c->OpenConn();
      return RoutineOutcome{!ok, c->LastError, ok ? "True" : "False"};
    });
  };
  // Each session statement belongs to one server; a failing one never fails the open.
  r.absorbs = [](const testing::ProviderCallRecord& c) { return c.call == ProviderCall::Execute; };
  EXPECT_EQ(walk_->walk(r), 3);  // the open and the two session statements
}

TEST_F(CConnFaults, RunSQLAndOpenTableGiveNoRecordSetAfterAFailure) {
  walk_->walk(on_open("RunSQL (query)", [](CConn& c) {
    std::string q = "SELECT NOME FROM item WHERE OID = ?";
    Variant params[] = {Variant(100)};
    auto set = c.RunSQL(q, 3, 1, 2, 0, 1, 10, params);
    return set && !set->IsEOF() && set->Value("NOME").to_string() == "Empresa";
  }));
  walk_->walk(on_open("RunSQL (update)", [](CConn& c) {
    std::string q = "UPDATE item SET NOME = ?, CODIGO = ? WHERE OID = ?";
    Variant params[] = {Variant("Empresa Nova"), Variant("E1"), Variant(100)};
    return bool(c.RunSQL(q, 3, 1, 2, 0, 1, 10, params));
  }));
  walk_->walk(on_open("RunSQL (updatable set)", [](CConn& c) {
    std::string q = "SELECT * FROM item WHERE OID = 100";
    return bool(c.RunSQL(q, 2, 3));
  }));
  walk_->walk(on_open("OpenTable", [](CConn& c) { return bool(c.OpenTable("item")); }));
}

TEST_F(CConnFaults, RoutinesWithoutDatabaseCallsMeetNoFault) {
  EXPECT_EQ(walk_->walk(on_open("ConfigureConn", [](CConn& c) {
              c.ConfigureConn(false, c.ODBC_STR, 5, 5, 1, "aux");
              return true;
            })), 0);
  EXPECT_EQ(walk_->walk(on_open("traduzsql", [](CConn& c) {
              std::string s = "select isnull(a, 0) + 'x' from t";
              return c.traduzsql(s, "Oracle");
            })), 0);
  EXPECT_EQ(walk_->walk(on_open("Tratar_Erro", [](CConn& c) {
              c.Tratar_Erro("", "Tessela.CConn.RunSQL", -5, "teste", false);
              return true;
            })), 0);
  EXPECT_EQ(walk_->walk(on_open("CloseConn", [](CConn& c) {
              c.CloseConn();
              return !c.conex;
            })), 0);
}

}  // namespace
}  // namespace tessela
