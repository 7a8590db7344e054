// Every failure path of CConn, walked one provider call at a time (support/fault_walk.h).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "conn/cconn.h"
#include "support/fault_fixture.h"
#include "support/fault_walk.h"

namespace tessela {
namespace {

using testing::ProviderCall;
using testing::Routine;
using testing::RoutineOutcome;

// Walks CConn routines through provider failures and compares how many calls were walked and what
// each routine reported. The conn helper configures an object on the connection string the walk
// supplies, and on_open wraps a body around an already opened one. A Routine works in two stages:
// the outer function prepares the CConn, and the closure it returns runs the part under test and
// gives a RoutineOutcome. Routines that make no provider calls must give a walk count of 0, which
// holds only because the preparing open is not counted.
class CConnFaults : public testing::FaultWalkTest {
 protected:
  // A CConn configured on the connection, IsWeb false, opened unless `open` is false.
  static Ref<CConn> conn(const std::string& connection, bool open = true) {
    auto c = make<CConn>();
    // With IsWeb true, a failure outside a page throws because its report cannot be written; false
    // lets the routine return its result.
    c->IsWeb = false;
    c->ConfigureConn(false, connection);
    if (open) {
      // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must
      // return the object.
      EXPECT_TRUE(c->OpenConn()) << c->LastError;
    }
    return c;
  }

  // A routine of an opened CConn; body returns whether it succeeded.
  static Routine on_open(std::string name, std::function<bool(CConn&)> body) {
    return routine(std::move(name), [body](const std::string& cs) {
      Ref<CConn> c = conn(cs);
      return std::function<RoutineOutcome()>([c, body] {
        // The body runs before the outcome is built, so LastError already describes this run.
        bool ok = body(*c);
        return RoutineOutcome{!ok, c->LastError, ok ? "ok" : c->LastError};
      });
    });
  }
};

TEST_F(CConnFaults, OpenConnFailsOnlyWhenTheConnectionCannotOpen) {
  Routine r = routine("OpenConn", [](const std::string& cs) {
    // Left unopened, so that the open itself falls inside the walked part.
    Ref<CConn> c = conn(cs, false);
    return std::function<RoutineOutcome()>([c] {
      bool ok = c->OpenConn();
      return RoutineOutcome{!ok, c->LastError, ok ? "True" : "False"};
    });
  });
  // Each session statement belongs to one server; a failing one never fails the open.
  r.absorbs = [](const testing::ProviderCallRecord& c) { return c.call == ProviderCall::Execute; };
  // The open and SQL Server's session statement; Oracle's goes to Oracle only.
  EXPECT_EQ(walk(r), 2);
}

TEST_F(CConnFaults, RunSQLAndOpenTableGiveNoRecordSetAfterAFailure) {
  walk(on_open("RunSQL (query)", [](CConn& c) {
    std::string q = "SELECT NOME FROM item WHERE OID = ?";
    Variant params[] = {Variant(500)};
    auto set = c.RunSQL(q, 3, 1, 2, 0, 1, 10, params);
    // The null and end checks come first, so Value is read only when there is a row. Checking the
    // name also catches a set that came back with the wrong content.
    return set && !set->IsEOF() && set->Value("NOME").to_string() == "Empresa";
  }));
  walk(on_open("RunSQL (update)", [](CConn& c) {
    std::string q = "UPDATE item SET NOME = ?, CODIGO = ? WHERE OID = ?";
    Variant params[] = {Variant("Empresa Nova"), Variant("E1"), Variant(500)};
    return bool(c.RunSQL(q, 3, 1, 2, 0, 1, 10, params));
  }));
  walk(on_open("RunSQL (updatable set)", [](CConn& c) {
    std::string q = "SELECT * FROM item WHERE OID = 500";
    return bool(c.RunSQL(q, 2, 3));
  }));
  walk(on_open("OpenTable", [](CConn& c) { return bool(c.OpenTable("item")); }));
}

TEST_F(CConnFaults, RoutinesWithoutDatabaseCallsMeetNoFault) {
  EXPECT_EQ(walk(on_open("ConfigureConn",
                         [](CConn& c) {
                           c.ConfigureConn(false, c.ODBC_STR, 5, 5, 1, "aux");
                           return true;
                         })),
            0);
  EXPECT_EQ(walk(on_open("traduzsql",
                         [](CConn& c) {
                           // traduzsql rewrites its argument in place, so it needs a named string
                           // rather than a literal.
                           std::string s = "select isnull(a, 0) + 'x' from t";
                           return c.traduzsql(s, "Oracle");
                         })),
            0);
  EXPECT_EQ(walk(on_open("Tratar_Erro",
                         [](CConn& c) {
                           c.Tratar_Erro("", "Tessela.CConn.RunSQL", -5, "teste", false);
                           return true;
                         })),
            0);
  EXPECT_EQ(walk(on_open("CloseConn",
                         [](CConn& c) {
                           c.CloseConn();
                           // CloseConn gives no result, so success is judged by the connection
                           // having been let go.
                           return !c.conex;
                         })),
            0);
}

}  // namespace
}  // namespace tessela
