// The record-set objects through their late-bound members, as script callers use them.
#include "component/dispatch.h"

#include <gtest/gtest.h>

#include "recordset/fixture.h"

namespace tessela::rs::testing {
namespace {

using RecordsetDispatch = RecordsetTest;

TEST_F(RecordsetDispatch, CloseWithAPendingRowFailsUntilCancelUpdate) {
  auto rs = make<Recordset>();
  call(*rs, "Open",
       {Variant("item"), Variant(conn), Variant(adOpenKeyset), Variant(adLockOptimistic),
        Variant(adCmdTable)});
  call(*rs, "AddNew");
  put(*call(*rs, "Fields", {Variant("OID")}).to_object(), "Value", Variant(5));
  EXPECT_EQ(failure_number([&] { call(*rs, "Close"); }), 3219);
  EXPECT_EQ(get(*rs, "State"), Variant(adStateOpen));
  call(*rs, "CancelUpdate");
  call(*rs, "Close");
  EXPECT_EQ(get(*rs, "State"), Variant(adStateClosed));
  EXPECT_EQ(scalar("SELECT count(*) FROM item"), Variant(0));
}

TEST_F(RecordsetDispatch, ConnectionRecordsetAndFieldByName) {
  auto c = make<Connection>();
  put(*c, "CommandTimeout", Variant(5));
  call(*c, "Open", {Variant(db.connection_string())});
  EXPECT_EQ(get(*c, "State"), Variant(adStateOpen));
  EXPECT_EQ(get(*c, "CommandTimeout"), Variant(5));
  EXPECT_EQ(call(*c, "Execute",
                 {Variant("INSERT INTO item (OID, NOME) VALUES (?, ?)"),
                  Variant(Variant::Array{Variant(1), Variant("a")})}),
            Variant(1));

  auto rs = make<Recordset>();
  call(*rs, "Open",
       {Variant("SELECT * FROM item"), Variant(c), Variant(adOpenDynamic),
        Variant(adLockOptimistic)});
  EXPECT_EQ(get(*rs, "EOF"), Variant(false));
  EXPECT_EQ(call(*rs, "Collect", {Variant("nome")}), Variant("a"));
  auto field = call(*rs, "Fields", {Variant(1)}).to_object();
  EXPECT_EQ(get(*field, "Name"), Variant("NOME"));
  put(*field, "Value", Variant("b"));
  call(*rs, "Update");
  call(*rs, "MoveNext");
  EXPECT_EQ(get(*rs, "EOF"), Variant(true));
  call(*rs, "Close");
  EXPECT_EQ(get(*rs, "State"), Variant(adStateClosed));
  EXPECT_EQ(scalar("SELECT NOME FROM item"), Variant("b"));

  auto table = make<Recordset>();
  call(*table, "Open",
       {Variant("item"), Variant(c), Variant(adOpenKeyset), Variant(adLockOptimistic),
        Variant(adCmdTable)});
  call(*table, "AddNew");
  put(*call(*table, "Fields", {Variant("OID")}).to_object(), "Value", Variant(2));
  call(*table, "Update");
  EXPECT_EQ(scalar("SELECT count(*) FROM item"), Variant(2));
  EXPECT_EQ(failure_number([&] { put(*c, "CommandTimeout", Variant(-1)); }), 5);
}

TEST_F(RecordsetDispatch, StoredProcedureThroughACommand) {
  auto cmd = make<Command>();
  put(*cmd, "ActiveConnection", Variant(conn));
  put(*cmd, "CommandType", Variant(adCmdStoredProc));
  put(*cmd, "CommandText", Variant("atualoid"));
  auto p = call(*cmd, "CreateParameter",
                {Variant("novooid"), Variant(adInteger), Variant(adParamOutput)});
  call(*cmd, "Append", {p});
  call(*cmd, "Execute");
  EXPECT_EQ(get(*call(*cmd, "Parameters", {Variant("novooid")}).to_object(), "Value"),
            Variant(1001));
  EXPECT_EQ(get(*call(*cmd, "Parameters", {Variant(0)}).to_object(), "Name"), Variant("novooid"));
}

}  // namespace
}  // namespace tessela::rs::testing
