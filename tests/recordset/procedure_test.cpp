// Stored procedures on SQLite: a statement kept in tessela_procedures, run inside an
// immediate transaction, its result row filling the output parameters by name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <set>

#include "recordset/fixture.h"

namespace tessela::rs::testing {
namespace {

Ref<Command> procedure(const Ref<Connection>& conn, const std::string& name) {
  auto cmd = make<Command>();
  cmd->ActiveConnection = conn;
  cmd->CommandType = adCmdStoredProc;
  cmd->SetCommandText(name);
  return cmd;
}

int next_oid(const Ref<Connection>& conn) {
  auto cmd = procedure(conn, "atualoid");
  cmd->Append(cmd->CreateParameter("novooid", adInteger, adParamOutput));
  cmd->Execute();
  return cmd->Parameters("novooid")->Value.to_long();
}

using StoredProcedure = RecordsetTest;

TEST_F(StoredProcedure, ResultRowFillsOutputParametersByName) {
  EXPECT_EQ(next_oid(conn), 1001);
  auto cmd = procedure(conn, "ATUALOID");  // names ignore letter case
  cmd->Append(cmd->CreateParameter("@NovoOid", adInteger, adParamOutput));
  cmd->Execute();
  EXPECT_EQ(cmd->Parameters("novooid")->Value, Variant(1002));
  EXPECT_EQ(failure_number([&] { cmd->Parameters("outro"); }), 3265);
}

TEST_F(StoredProcedure, InputsGoInByNameAndOutputsTakeTheirTypes) {
  auto cmd = procedure(conn, "dobro");
  cmd->Append(cmd->CreateParameter("valor", adInteger, adParamInput, Variant("21")));
  cmd->Append(cmd->CreateParameter("resultado", 5 /* double */, adParamOutput));
  cmd->Append(cmd->CreateParameter("situacao", 200 /* text */, adParamOutput));
  cmd->Append(cmd->CreateParameter("ausente", adInteger, adParamOutput, Variant(5)));
  cmd->Execute();
  EXPECT_EQ(cmd->Parameters("resultado")->Value, Variant(42.0));
  EXPECT_EQ(cmd->Parameters("situacao")->Value, Variant("ok"));
  EXPECT_TRUE(cmd->Parameters("ausente")->Value.is_null());  // no column of that name

  auto missing_input = procedure(conn, "dobro");
  EXPECT_EQ(failure_number([&] { missing_input->Execute(); }), dberr::kOther);
  auto bad_input = procedure(conn, "dobro");
  bad_input->Append(bad_input->CreateParameter("valor", adInteger, adParamInput, Variant("x")));
  EXPECT_EQ(failure_number([&] { bad_input->Execute(); }), 13);
}

TEST_F(StoredProcedure, UnknownProcedureFailsAndLeavesNoTransactionOpen) {
  Failure f = failure_of([&] { procedure(conn, "nada")->Execute(); });
  EXPECT_EQ(f.number(), dberr::kSyntax);
  EXPECT_NE(f.description().find("nada"), std::string::npos);
  conn->execute_native("BEGIN; COMMIT");  // would fail inside an open transaction

  conn->execute_native("DROP TABLE tessela_procedures");
  f = failure_of([&] { next_oid(conn); });
  EXPECT_EQ(f.number(), dberr::kSyntax);
  EXPECT_NE(f.description().find("tessela_procedures"), std::string::npos) << f.description();
}

TEST_F(StoredProcedure, FailingBodyChangesNothing) {
  conn->Execute(
      "INSERT INTO tessela_procedures VALUES ('quebra', "
      "'UPDATE oid_counter SET v = v + 1 RETURNING v / 0 + abs(-9223372036854775808) AS x')");
  EXPECT_EQ(failure_number([&] { procedure(conn, "quebra")->Execute(); }), dberr::kOther);
  EXPECT_EQ(scalar("SELECT v FROM oid_counter"), Variant(1000));
}

// A body is written in SQLite's dialect by the types of the columns it reads: a table made
// again with other types, by this connection or by another, makes the same body mean what the
// new types make it.
TEST_F(StoredProcedure, ABodyIsRewrittenAgainAfterTheSchemaChanged) {
  conn->Execute("INSERT INTO tessela_procedures VALUES ('soma', 'SELECT a + a AS r FROM pc')");
  auto sum = [&] {
    auto cmd = procedure(conn, "soma");
    cmd->Append(cmd->CreateParameter("r", 200 /* text */, adParamOutput));
    cmd->Execute();
    return cmd->Parameters("r")->Value;
  };
  conn->Execute("CREATE TABLE pc (a VARCHAR(5))");
  conn->Execute("INSERT INTO pc VALUES ('2')");
  EXPECT_EQ(sum(), Variant("22"));
  conn->Execute("DROP TABLE pc");
  conn->Execute("CREATE TABLE pc (a INT)");
  conn->Execute("INSERT INTO pc VALUES (2)");
  EXPECT_EQ(sum(), Variant("4"));
  auto other = open_connection(db.connection_string());
  other->Execute("DROP TABLE pc");
  other->Execute("CREATE TABLE pc (a VARCHAR(5))");
  other->Execute("INSERT INTO pc VALUES ('3')");
  EXPECT_EQ(sum(), Variant("33"));
}

// Eight processes share the file, each taking 500 values: none is handed out twice.
TEST_F(StoredProcedure, ConcurrentProcessesNeverGetTheSameValue) {
  constexpr int kProcesses = 8, kCalls = 500;
  Handed h = values_from_processes(kProcesses, [&](const auto& emit) {
    auto c = open_connection(db.connection_string());
    for (int i = 0; i < kCalls; ++i) emit(next_oid(c));
  });
  EXPECT_TRUE(h.all_ok);
  std::set<std::int32_t> seen(h.values.begin(), h.values.end());
  std::size_t received = h.values.size();
  EXPECT_EQ(received, std::size_t{kProcesses * kCalls});
  EXPECT_EQ(seen.size(), received);
  EXPECT_EQ(*seen.begin(), 1001);
  EXPECT_EQ(*seen.rbegin(), 1000 + kProcesses * kCalls);
}

}  // namespace
}  // namespace tessela::rs::testing
