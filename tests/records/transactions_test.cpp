// Transactions a caller opens on the CBase's connection around the data classes' work, on
// every provider, and the scope guard the layer uses for its own.
#include <algorithm>
#include <map>

#include "component/dispatch.h"
#include "records/records_fixture.h"
#include "recordset/failures.h"
#include "recordset/providers/provider.h"
#include "recordset/transaction.h"
#include "support/fault_injection.h"

namespace tessela::testing {
namespace {

constexpr std::int32_t kNoTransaction = -2147168242;

std::int32_t failure_number(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.number();
  }
  return 0;
}

class Transactions : public RecordsTest {
 protected:
  rs::Connection& conex() { return *conn_->conex; }

  // Every table's rows, read through the fixture's own connection, each row as one text and
  // the rows of a table sorted.
  std::map<std::string, std::vector<std::string>> contents() {
    const bool sqlite = db_->conex->provider().engine() == "sqlite";
    std::map<std::string, std::vector<std::string>> out;
    // The catalog in the engine's own dialect, each table's rows through RunSQL.
    std::vector<std::string> tables;
    for (auto set = db_->conex->open_native(
             sqlite ? "SELECT name FROM sqlite_master WHERE type = 'table'"
                    : "SELECT table_name FROM information_schema.tables WHERE table_schema = "
                      "current_schema() AND table_type = 'BASE TABLE'");
         !set->IsEOF(); set->MoveNext())
      tables.push_back(set->Value(0).to_string());
    for (const auto& t : tables) {
      std::vector<std::string>& rows = out[t];
      for (const auto& r : query("SELECT * FROM " + t)) {
        std::string line;
        for (const Variant& v : r) line += (v.is_null() ? "<null>" : v.to_string()) + "|";
        rows.push_back(line);
      }
      std::sort(rows.begin(), rows.end());
    }
    return out;
  }

  std::int32_t new_contact(const std::string& name) {
    std::int32_t oid = base_->cadastrar_contato(name, 501, 601);
    EXPECT_GT(oid, 0) << base_->LastError;
    return oid;
  }
  long contacts(const std::string& name) { return count("item", "NOME = '" + name + "'"); }
};

TEST_P(Transactions, RollbackTransLeavesEveryTableAsItWas) {
  const auto before = contents();
  ASSERT_GT(before.size(), 10u);
  EXPECT_EQ(conex().BeginTrans(), 1);
  const std::int32_t oid = new_contact("Ana Lima");
  // A forced failure: the item's key is taken. It fails alone, and the work goes on.
  EXPECT_EQ(failure_number([&] {
              conex().Execute("INSERT INTO item (OID, CID, NOME) VALUES (?, 45, 'Outra')",
                              std::vector<Variant>{Variant(oid)});
            }),
            dberr::kIntegrity);
  new_contact("Bia Reis");
  EXPECT_EQ(contacts("Ana Lima"), 0);  // not seen by another connection before the commit
  conex().RollbackTrans();
  EXPECT_EQ(contents(), before);
  EXPECT_TRUE(reports().empty());
  // The connection works on without a transaction.
  new_contact("Ana Lima");
  EXPECT_EQ(contacts("Ana Lima"), 1);
}

TEST_P(Transactions, CommitTransKeepsTheWorkAndAFailedStatementInside) {
  EXPECT_EQ(conex().BeginTrans(), 1);
  new_contact("Ana Lima");
  EXPECT_EQ(failure_number([&] { conex().Execute("INSERT INTO nao_existe VALUES (1)"); }),
            dberr::kUnknownObject);
  new_contact("Bia Reis");
  conex().CommitTrans();
  EXPECT_EQ(contacts("Ana Lima"), 1);
  EXPECT_EQ(contacts("Bia Reis"), 1);
  EXPECT_EQ(count("pessoafisica"), 2);
}

TEST_P(Transactions, NestedLevelsAreSavepoints) {
  // CommitTrans of the inner level keeps the outer open; its RollbackTrans drops both.
  EXPECT_EQ(conex().BeginTrans(), 1);
  new_contact("Ana Lima");
  EXPECT_EQ(conex().BeginTrans(), 2);
  new_contact("Bia Reis");
  conex().CommitTrans();
  EXPECT_EQ(conex().BeginTrans(), 2);  // the outer level is still open
  conex().CommitTrans();
  EXPECT_EQ(contacts("Bia Reis"), 0);
  conex().RollbackTrans();
  EXPECT_EQ(contacts("Ana Lima") + contacts("Bia Reis"), 0);
  EXPECT_EQ(count("item", "CID = 45"), 0);

  // RollbackTrans of the inner level drops only its work.
  EXPECT_EQ(conex().BeginTrans(), 1);
  new_contact("Ana Lima");
  EXPECT_EQ(conex().BeginTrans(), 2);
  new_contact("Bia Reis");
  EXPECT_EQ(conex().BeginTrans(), 3);
  new_contact("Caio Dias");
  conex().RollbackTrans();
  conex().RollbackTrans();
  new_contact("Davi Melo");
  conex().CommitTrans();
  EXPECT_EQ(contacts("Ana Lima"), 1);
  EXPECT_EQ(contacts("Bia Reis"), 0);
  EXPECT_EQ(contacts("Caio Dias"), 0);
  EXPECT_EQ(contacts("Davi Melo"), 1);
  EXPECT_EQ(count("item", "CID = 45"), 2);
}

TEST_P(Transactions, EndingNoTransactionFails) {
  for (auto end : {&rs::Connection::CommitTrans, &rs::Connection::RollbackTrans}) {
    try {
      (conex().*end)();
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.number(), kNoTransaction);
      EXPECT_EQ(f.description(), "Nenhuma transação está ativa");
    }
  }
  EXPECT_EQ(conex().BeginTrans(), 1);
  conex().CommitTrans();
  EXPECT_EQ(failure_number([&] { conex().CommitTrans(); }), kNoTransaction);
  auto closed = make<rs::Connection>();
  EXPECT_EQ(failure_number([&] { closed->BeginTrans(); }), 3704);
}

TEST_P(Transactions, ADuplicateSaveOfTheNumberingFailsAloneInsideATransaction) {
  EXPECT_EQ(conex().BeginTrans(), 1);
  // A row holds the oid the numbering is given next: its save is refused.
  std::int32_t next = base_->Gerar_Oid() + 1;
  conex().Execute("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (?, '##OUTRO##1')",
                  std::vector<Variant>{Variant(next)});
  EXPECT_EQ(base_->fObterNovoNumOrd("NF"), -1);
  EXPECT_EQ(base_->LastError.rfind(std::to_string(dberr::kIntegrity) + " - ", 0), 0u)
      << base_->LastError;
  reports();
  EXPECT_EQ(base_->fObterNovoNumOrd("NF"), 1) << base_->LastError;
  EXPECT_EQ(base_->fObterNovoNumOrd("NF"), 2) << base_->LastError;
  conex().CommitTrans();
  EXPECT_EQ(count("chaveunica"), 3);
  EXPECT_EQ(count("chaveunica", "DESCRICAO IN ('##NF##1', '##NF##2', '##OUTRO##1')"), 3);
  EXPECT_TRUE(reports().empty());
}

TEST_P(Transactions, ANumberTakenMeanwhileIsSkippedInsideATransaction) {
  if (db_->conex->provider().engine() != "sqlite") GTEST_SKIP() << "needs a SQLite trigger";
  for (int n = 1; n <= 3; ++n)
    exec("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (?, ?)",
         {Variant(900000 + n), Variant("##NF##" + std::to_string(n))});
  exec_native(
      "CREATE TRIGGER meanwhile AFTER UPDATE ON controleoid BEGIN "
      "INSERT OR IGNORE INTO chaveunica (OID, DESCRICAO) VALUES (900099, '##NF##4'); END");
  EXPECT_EQ(conex().BeginTrans(), 1);
  EXPECT_EQ(base_->fObterNovoNumOrd("NF"), 5) << base_->LastError;
  conex().RollbackTrans();
  EXPECT_EQ(count("chaveunica"), 3);
  EXPECT_EQ(conex().BeginTrans(), 1);
  EXPECT_EQ(base_->fObterNovoNumOrd("NF"), 5) << base_->LastError;
  conex().CommitTrans();
  EXPECT_EQ(count("chaveunica", "DESCRICAO IN ('##NF##4', '##NF##5')"), 2);
  EXPECT_TRUE(reports().empty());
}

TEST_P(Transactions, ASqliteTransactionHoldsTheWriteLockFromItsBeginning) {
  if (db_->conex->provider().engine() != "sqlite") GTEST_SKIP() << "a SQLite lock";
  EXPECT_EQ(conex().BeginTrans(), 1);
  db_->conex->CommandTimeout = 1;
  EXPECT_NE(failure_number([&] { exec("UPDATE controleoid SET oid = oid"); }), 0);
  conex().RollbackTrans();
  exec("UPDATE controleoid SET oid = oid");
}

TEST_P(Transactions, ClosingRollsBackAndTheNextOpenHasNoTransaction) {
  for (int round = 0; round < 2; ++round) {  // the second open may take the pooled connection
    Ref<CConn> c = open();
    EXPECT_EQ(failure_number([&] { c->conex->CommitTrans(); }), kNoTransaction);
    EXPECT_EQ(c->conex->BeginTrans(), 1);
    EXPECT_EQ(c->conex->BeginTrans(), 2);
    c->conex->Execute("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (900001, 'aberta')");
    c->conex->Close();
  }
  EXPECT_EQ(count("chaveunica"), 0);
}

TEST_P(Transactions, LateBound) {
  EXPECT_EQ(call(conex(), "BeginTrans"), Variant(1));
  EXPECT_EQ(call(conex(), "BeginTrans"), Variant(2));
  new_contact("Ana Lima");
  call(conex(), "CommitTrans");
  call(conex(), "RollbackTrans");
  EXPECT_EQ(contacts("Ana Lima"), 0);
  EXPECT_EQ(failure_number([&] { call(conex(), "RollbackTrans"); }), kNoTransaction);
  // Through the CConn, as a script reaches its connection.
  Ref<Object> conex_of_conn = get(*conn_, "conex").to_object();
  ASSERT_TRUE(conex_of_conn);
  EXPECT_EQ(call(*conex_of_conn, "BeginTrans"), Variant(1));
  new_contact("Bia Reis");
  call(*conex_of_conn, "CommitTrans");
  EXPECT_EQ(contacts("Bia Reis"), 1);
}

TEST_P(Transactions, TheGuardRollsBackUnlessCommitted) {
  rs::ProviderConnection& p = conex().provider();
  {
    rs::Transaction t(p);
    new_contact("Ana Lima");
  }
  EXPECT_EQ(p.transaction_level(), 0);
  {
    rs::Transaction t(p);
    new_contact("Bia Reis");
    t.commit();
  }
  EXPECT_EQ(contacts("Ana Lima"), 0);
  EXPECT_EQ(contacts("Bia Reis"), 1);
  // Inside a caller's transaction it is a savepoint: only its own work is undone.
  EXPECT_EQ(conex().BeginTrans(), 1);
  new_contact("Caio Dias");
  {
    rs::Transaction t(p);
    new_contact("Davi Melo");
  }
  EXPECT_EQ(p.transaction_level(), 1);
  conex().CommitTrans();
  EXPECT_EQ(contacts("Caio Dias"), 1);
  EXPECT_EQ(contacts("Davi Melo"), 0);
}

TEST_P(Transactions, AFailedRollbackDoesNotHideTheFailureThatCausedIt) {
  auto c = make<rs::Connection>();
  c->Open(faulty_connection_string(GetParam().connection_string(dir_ / "")));  // as open() names it
  // Calls: the begin, the insert, then the rollback, which takes effect and fails.
  arm_faults({.nth = 3, .after_effect = true, .description = "Falha do rollback"});
  try {
    rs::Transaction t(c->provider());
    c->Execute("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (900001, 'dentro')");
    throw Failure(dberr::kOther, "A primeira falha");
  } catch (const Failure& f) {
    EXPECT_EQ(f.description(), "A primeira falha");
  }
  disarm_faults();
  ASSERT_EQ(provider_calls().size(), 3u);
  EXPECT_EQ(provider_calls()[2].detail, "rollback");
  EXPECT_TRUE(provider_calls()[2].failed);
  EXPECT_EQ(c->provider().transaction_level(), 0);
  EXPECT_EQ(count("chaveunica"), 0);
  // A commit that fails: its own failure, and nothing is left open.
  arm_faults({.nth = 3, .description = "Falha do commit"});
  try {
    rs::Transaction t(c->provider());
    c->Execute("INSERT INTO chaveunica (OID, DESCRICAO) VALUES (900002, 'dentro')");
    t.commit();
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.description(), "Falha do commit");
  }
  disarm_faults();
  // The injected failure kept the commit from the engine, so the guard rolled back.
  ASSERT_EQ(provider_calls().size(), 4u);
  EXPECT_EQ(provider_calls()[3].detail, "rollback");
  EXPECT_EQ(c->provider().transaction_level(), 0);
  EXPECT_EQ(count("chaveunica"), 0);
}

INSTANTIATE_TEST_SUITE_P(Providers, Transactions, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::testing
