// Usage sessions on a real database: which usage session a start joins, what closing
// changes, and the event-log entries of both.
#include <gtest/gtest.h>

#include <string>

#include "component/dispatch.h"
#include "records/records_fixture.h"

namespace tessela::testing {
namespace {

// Starts and closes application sessions through base_, then reads sessaoaplicativo and
// sessaodeuso back to see what was written. A start returns the oid of the application session,
// and that row's RSESSAODEUSO leads to the usage session, which several applications can share.
// The clock is fixed, so tests move it between a start and a close to tell which call wrote a
// time. Log entries accumulate during a test, so the checks compare either the whole list or its
// last text.
constexpr Date kLater{2004, 3, 5, 18, 30, 0};

class SessionsTest : public RecordsTest {
 protected:
  // The texts of the event-log entries of one type so far, leaving them in the log.
  std::vector<std::string> entries(host::EventType type) {
    // Texts keep the order of the log, so back() is the latest entry of that type.
    std::vector<std::string> out;
    for (const auto& e : log_->entries())
      if (e.type == type) out.push_back(e.text);
    return out;
  }
  std::vector<std::string> information() { return entries(host::EventType::Information); }
  std::vector<std::string> errors() { return entries(host::EventType::Error); }

  // RSESSAODEUSO, RAPLICATIVO, RUSUARIO, ESTACAO, INICIO, TERMINO of an application session.
  std::vector<Variant> app_session(std::int32_t oid) {
    // Callers index the row by this column order: 0 is the usage session, 3 the workstation and 5
    // the end. A missing row gives an empty vector, so check for that before indexing.
    auto r = query(
        "SELECT RSESSAODEUSO, RAPLICATIVO, RUSUARIO, ESTACAO, INICIO, TERMINO "
        "FROM sessaoaplicativo WHERE OID = " +
        std::to_string(oid));
    return r.empty() ? std::vector<Variant>{} : r[0];
  }
  // INICIO, TERMINO, SITUACAO of a usage session.
  std::vector<Variant> usage_session(std::int32_t oid) {
    auto r = query("SELECT INICIO, TERMINO, SITUACAO FROM sessaodeuso WHERE OID = " +
                   std::to_string(oid));
    return r.empty() ? std::vector<Variant>{} : r[0];
  }
  std::int32_t usage_of(std::int32_t app_session_oid) {
    // at(0) throws when the application session doesn't exist, instead of reading from an empty
    // row.
    return app_session(app_session_oid).at(0).to_long();
  }
};

TEST_P(SessionsTest, FirstStartWritesAUsageSessionAndAnApplicationSession) {
  // Called by name through the dispatcher, so the argument order and the returned Variant are
  // tested too; most other tests call the member directly.
  const std::int32_t oid = call(*base_, "Iniciar_Sessao_Uso", {5, "WS1", 10}).to_long();
  ASSERT_GT(oid, 7) << base_->LastError;

  const auto sa = app_session(oid);
  ASSERT_FALSE(sa.empty());
  EXPECT_EQ(sa[1].to_long(), 10);
  EXPECT_EQ(sa[2].to_long(), 5);
  EXPECT_EQ(sa[3].to_string(), "WS1");
  EXPECT_EQ(sa[4], Variant(kNow));
  EXPECT_TRUE(sa[5].is_null());
  const auto su = usage_session(sa[0].to_long());
  ASSERT_FALSE(su.empty());
  EXPECT_EQ(su[0], Variant(kNow));
  EXPECT_TRUE(su[1].is_null());
  // SITUACAO is 1 while the usage session is open; closing replaces it with the reason.
  EXPECT_EQ(su[2].to_long(), 1);
  EXPECT_NE(sa[0].to_long(), oid);
  EXPECT_EQ(count("sessaodeuso"), 1);
  EXPECT_EQ(count("sessaoaplicativo"), 1);
  EXPECT_EQ(information(), (std::vector<std::string>{"Aplicativo 10 iniciado na estação WS1."}));
  EXPECT_TRUE(errors().empty());
}

TEST_P(SessionsTest, AnotherApplicationOnTheWorkstationJoinsTheOpenUsageSession) {
  // The two starts differ in user and application and share only the workstation, which is enough
  // for the second to join.
  const std::int32_t a = base_->Iniciar_Sessao_Uso(5, "WS1", 10);
  const std::int32_t b = base_->Iniciar_Sessao_Uso(6, "WS1", 20);
  ASSERT_GT(b, 7) << base_->LastError;

  // No new usage session: B gets an application session of its own inside A's.
  EXPECT_EQ(count("sessaodeuso"), 1);
  EXPECT_NE(b, a);
  EXPECT_EQ(usage_of(b), usage_of(a));
  const auto sb = app_session(b);
  EXPECT_EQ(sb[1].to_long(), 20);
  EXPECT_EQ(sb[2].to_long(), 6);
  EXPECT_EQ(sb[3].to_string(), "WS1");
  EXPECT_TRUE(sb[5].is_null());
  EXPECT_EQ(information().back(), "Aplicativo 20 iniciado na estação WS1.");

  // What B keeps closes B's own session.
  clock::fix(kLater);
  EXPECT_TRUE(base_->Finalizar_Sessao_Uso(b));
  EXPECT_EQ(app_session(b)[5], Variant(kLater));
  EXPECT_TRUE(app_session(a)[5].is_null());
  EXPECT_EQ(information().back(), "Aplicativo 20 encerrado na estação WS1.");
}

TEST_P(SessionsTest, AStartThatFindsNothingToJoinOpensANewUsageSession) {
  struct Case {
    const char* what;
    const char* estacao;
    std::int32_t app;
  };
  for (const Case& c :
       {Case{"the same application again", "WS1", 10}, Case{"another workstation", "WS2", 20}}) {
    SCOPED_TRACE(c.what);
    // Both sessions of the first case are still open. Without clearing the tables, the second case
    // would count more than 2 rows.
    exec("DELETE FROM sessaodeuso");
    exec("DELETE FROM sessaoaplicativo");
    const std::int32_t a = base_->Iniciar_Sessao_Uso(5, "WS1", 10);
    const std::int32_t other = base_->Iniciar_Sessao_Uso(5, c.estacao, c.app);
    ASSERT_GT(other, 7) << base_->LastError;
    EXPECT_EQ(count("sessaodeuso"), 2);
    EXPECT_EQ(count("sessaoaplicativo"), 2);
    EXPECT_NE(usage_of(other), usage_of(a));
  }
}

TEST_P(SessionsTest, AClosedUsageSessionIsNotJoined) {
  const std::int32_t a = base_->Iniciar_Sessao_Uso(5, "WS1", 10);
  // Closing A also ends its usage session. If that stayed open, application 20 on WS1 would join
  // it, as in the test of the joined session above.
  ASSERT_TRUE(base_->Finalizar_Sessao_Uso(a));
  const std::int32_t b = base_->Iniciar_Sessao_Uso(6, "WS1", 20);
  EXPECT_EQ(count("sessaodeuso"), 2);
  EXPECT_NE(usage_of(b), usage_of(a));
}

TEST_P(SessionsTest, ClosingSetsTheEndAndTheReasonOfBothSessions) {
  struct Case {
    std::vector<Variant> args;  // Motivo left out in the first
    long situacao;
  };
  // With Motivo left out, SITUACAO becomes 2; a Motivo of 5 is stored as 5.
  for (const Case& c : {Case{{}, 2}, Case{{std::int16_t{5}}, 5}}) {
    SCOPED_TRACE(c.situacao);
    // The first case leaves the clock at kLater; setting it back makes the start precede the end
    // in the second case as well.
    clock::fix(kNow);
    const std::int32_t oid = base_->Iniciar_Sessao_Uso(5, "WS1", 10);
    const std::int32_t usage = usage_of(oid);
    clock::fix(kLater);
    std::vector<Variant> args{oid};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_TRUE(call(*base_, "Finalizar_Sessao_Uso", args).to_bool()) << base_->LastError;

    EXPECT_EQ(app_session(oid)[5], Variant(kLater));
    const auto su = usage_session(usage);
    EXPECT_EQ(su[1], Variant(kLater));
    EXPECT_EQ(su[2].to_long(), c.situacao);
    EXPECT_EQ(information().back(), "Aplicativo 10 encerrado na estação WS1.");
    EXPECT_EQ(base_->LastError, "");
  }
  EXPECT_TRUE(errors().empty());
}

TEST_P(SessionsTest, ClosingAgainChangesNothingAndLogsNothing) {
  const std::int32_t oid = base_->Iniciar_Sessao_Uso(5, "WS1", 10);
  clock::fix(kLater);
  ASSERT_TRUE(base_->Finalizar_Sessao_Uso(oid, 3));
  const auto entries = log_->entries().size();

  clock::fix(Date{2004, 3, 6, 9, 0, 0});
  // A leftover error text shows that a close with nothing to do still clears LastError.
  base_->LastError = "antes";
  EXPECT_TRUE(base_->Finalizar_Sessao_Uso(oid, 4));
  EXPECT_TRUE(base_->Finalizar_Sessao_Uso(oid + 1000));  // never opened
  EXPECT_EQ(base_->LastError, "");
  EXPECT_EQ(app_session(oid)[5], Variant(kLater));
  const auto su = usage_session(usage_of(oid));
  EXPECT_EQ(su[1], Variant(kLater));
  // Still the 3 of the first close: the later call's 4 is not written, nor is its time.
  EXPECT_EQ(su[2].to_long(), 3);
  EXPECT_EQ(log_->entries().size(), entries);
}

TEST_P(SessionsTest, ClosingInAClosedUsageSessionClosesOnlyTheApplicationSession) {
  const std::int32_t a = base_->Iniciar_Sessao_Uso(5, "WS1", 10);
  const std::int32_t b = base_->Iniciar_Sessao_Uso(6, "WS1", 20);
  clock::fix(kLater);
  ASSERT_TRUE(base_->Finalizar_Sessao_Uso(a, 3));  // closes the usage session too
  clock::fix(Date{2004, 3, 6, 9, 0, 0});
  // B is still open although its usage session has ended. This close writes B's own end, 6 March
  // at 9:00, and leaves the shared usage session with A's time and reason 3.
  EXPECT_TRUE(base_->Finalizar_Sessao_Uso(b, 4));

  EXPECT_EQ(app_session(b)[5], Variant(Date{2004, 3, 6, 9, 0, 0}));
  const auto su = usage_session(usage_of(a));
  EXPECT_EQ(su[1], Variant(kLater));
  EXPECT_EQ(su[2].to_long(), 3);
  EXPECT_EQ(information().back(), "Aplicativo 20 encerrado na estação WS1.");
}

TEST_P(SessionsTest, AWorkstationNameWithAnApostropheIsStoredAndFound) {
  // An unescaped apostrophe would end a quoted SQL text early. The name passes through the insert,
  // the search for an open session and the log text, and each is checked below.
  const std::string estacao = "Sala D'Ávila";
  const std::int32_t a = base_->Iniciar_Sessao_Uso(5, estacao, 10);
  const std::int32_t b = base_->Iniciar_Sessao_Uso(6, estacao, 20);
  ASSERT_GT(a, 7) << base_->LastError;
  ASSERT_GT(b, 7) << base_->LastError;
  EXPECT_EQ(app_session(a)[3].to_string(), estacao);
  EXPECT_EQ(usage_of(b), usage_of(a));  // found by the search
  EXPECT_EQ(count("sessaodeuso"), 1);
  EXPECT_TRUE(base_->Finalizar_Sessao_Uso(b));
  EXPECT_EQ(information(),
            (std::vector<std::string>{"Aplicativo 10 iniciado na estação Sala D'Ávila.",
                                      "Aplicativo 20 iniciado na estação Sala D'Ávila.",
                                      "Aplicativo 20 encerrado na estação Sala D'Ávila."}));
  EXPECT_TRUE(errors().empty());
}

TEST_P(SessionsTest, WithoutANewOidAStartWritesNothing) {
  const std::int32_t a = base_->Iniciar_Sessao_Uso(5, "WS1", 10);
  ASSERT_GT(a, 7);
  // Empties the log of A's start, so that the checks at the end see only what the failing starts
  // report.
  log_->take();
  remove_oid_allocation();
  for (std::int32_t app : {10, 20}) {  // a new usage session, and joining A's
    SCOPED_TRACE(app);
    EXPECT_EQ(base_->Iniciar_Sessao_Uso(5, "WS1", app), 0);
    EXPECT_EQ(base_->LastError.rfind("1001 - ", 0), 0u) << base_->LastError;
    // The count stays at 1 for application 10 too, which needs a new usage session: a failed start
    // must not leave one behind without its application session.
    EXPECT_EQ(count("sessaodeuso"), 1);
    EXPECT_EQ(count("sessaoaplicativo"), 1);
    EXPECT_EQ(count("sessaoaplicativo", "OID = -1"), 0);
  }
  EXPECT_TRUE(information().empty());
  // Each failed start reports twice, first from Gerar_Oid and then from the member that called it,
  // so two starts give four entries.
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "Tessela.CBase.Gerar_Oid", "Tessela.CBase.Iniciar_Sessao_Uso",
                           "Tessela.CBase.Gerar_Oid", "Tessela.CBase.Iniciar_Sessao_Uso"}));
}

// Runs every test above once for each provider that providers() returns, so expectations here must
// hold on all of them.
INSTANTIATE_TEST_SUITE_P(Providers, SessionsTest, ::testing::ValuesIn(providers()), provider_name);

}  // namespace
}  // namespace tessela::testing
