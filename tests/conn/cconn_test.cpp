#include "conn/cconn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "component/dispatch.h"
#include "component/registry.h"
#include "core/regional.h"
#include "host/event_log.h"
#include "host/intrinsics.h"
#include "records/cbase.h"
#include "recordset/pool.h"
#include "recordset/trace.h"
#include "support/provider_context.h"
#include "support/run_tool.h"

namespace tessela {
namespace {

// A fresh database per test, the event log in memory and the clock fixed.
class CConnBase {
 protected:
  void start(const testing::ProviderContext* provider) {
    started_ = true;
    dir_ = std::filesystem::temp_directory_path() /
           ("tessela-cconn-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    cs_ = provider ? provider->connection_string(dir_)
                   : "Provider=SQLite;Data Source=" + (dir_ / "t.db").string();
    previous_sink_ = host::event_sink();
    host::set_event_sink(log_);
    clock::fix(Date{2004, 3, 5, 13, 45, 7});
  }
  void stop() {
    if (!started_) return;
    clock::fix(std::nullopt);
    host::set_event_sink(previous_sink_);
    std::filesystem::remove_all(dir_);
  }
  Ref<CConn> opened() {
    auto c = make<CConn>();
    c->IsWeb = false;
    c->ConfigureConn(false, cs_);
    EXPECT_TRUE(c->OpenConn());
    c->conex->Execute(
        "create table if not exists item (OID integer primary key, NOME varchar(50))");
    return c;
  }

  std::filesystem::path dir_;
  std::string cs_;
  std::shared_ptr<host::MemorySink> log_ = std::make_shared<host::MemorySink>();
  std::shared_ptr<host::EventSink> previous_sink_;
  bool started_ = false;
};

class CConnTest : public ::testing::Test, public CConnBase {
 protected:
  void SetUp() override { start(nullptr); }
  void TearDown() override { stop(); }
};

// The same, on every provider of the conformance suite.
class CConnOnProvider : public ::testing::TestWithParam<testing::ProviderContext>,
                        public CConnBase {
 protected:
  void SetUp() override {
    if (!testing::provider_ready(GetParam())) return;
    start(&GetParam());
  }
  void TearDown() override { stop(); }
};

INSTANTIATE_TEST_SUITE_P(Providers, CConnOnProvider, ::testing::ValuesIn(testing::providers()),
                         testing::provider_name);

TEST_F(CConnTest, CreatedWithTheDocumentedDefaults) {
  auto o = CreateObject("tessela.cconn");
  EXPECT_TRUE(get(*o, "IsWeb").to_bool());
  EXPECT_EQ(get(*o, "Database").to_long(), 0);
  EXPECT_EQ(get(*o, "ODBC_STR").to_string(), "");
  EXPECT_TRUE(get(*o, "conex").is_null() || !get(*o, "conex").to_object());
  auto c = make<CConn>();
  c->ConfigureConn(false);
  EXPECT_EQ(c->Database, 1);
  EXPECT_EQ(c->ODBC_CONN_TIMEOUT, 60);
  EXPECT_EQ(c->ODBC_COM_TIMEOUT, 60);
}

TEST_P(CConnOnProvider, OpenConnKeepsAnOpenConnectionAndRetriesAClosedOne) {
  auto c = opened();
  auto first = c->conex;
  EXPECT_TRUE(c->OpenConn(3));
  EXPECT_EQ(c->conex, first);
  c->conex->Close();
  EXPECT_TRUE(c->OpenConn());
  EXPECT_NE(c->conex, first);
  EXPECT_EQ(c->conex->State(), rs::adStateOpen);
}

// Each session statement goes only where it means something: on these engines nothing that
// OpenConn sends fails (the Oracle one did, on every engine, every time).
TEST_P(CConnOnProvider, OpenConnSendsNothingTheEngineRefuses) {
  const std::string file = (dir_ / "trace.jsonl").string();
  rs::trace::set_file(file);
  auto c = make<CConn>();
  c->IsWeb = false;
  c->ConfigureConn(false, cs_);
  const bool opened = c->OpenConn();
  const char* kept = std::getenv("TESSELA_TRACE");
  rs::trace::set_file(kept ? kept : "");
  EXPECT_TRUE(opened);
  std::ifstream in(file);
  int statements = 0;
  for (std::string line; std::getline(in, line); ++statements) {
    auto entry = nlohmann::json::parse(line);
    EXPECT_EQ(entry["outcome"], "ok") << line;
    EXPECT_EQ(entry["text"].get<std::string>().find("NLS_"), std::string::npos) << line;
  }
  EXPECT_GT(statements, 0);  // the trace saw the open
}

TEST_F(CConnTest, OpenConnThatFailsIsReportedAndRetriedNextTime) {
  auto c = make<CConn>();
  c->IsWeb = false;
  c->ODBC_STR = "Provider=SQLite;Data Source=" + (dir_ / "no/such/dir/x.db").string();
  EXPECT_FALSE(c->OpenConn());
  EXPECT_FALSE(c->LastError.empty());
  EXPECT_EQ(log_->take().size(), 1u);
  c->ODBC_STR = cs_;
  EXPECT_TRUE(c->OpenConn());  // the failed connection is not taken for an open one
}

// A failed open shows its connection string with every password masked, in LastError, in
// the event log and in the tool's messages, and the rest of the text as the driver wrote it.
TEST_F(CConnTest, AFailedOpenNeverShowsThePassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"DSN=tessela_nada;Pwd=e", "e"},  // a short one leaves "Driver Manager" alone
      {"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;pqopt={password=segredo-pq}",
       "segredo-pq"},
      {"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=u;Password={segredo;2}",
       "segredo;2"},
  };
  for (const auto& [cs, secret] : cases) {
    SCOPED_TRACE(cs);
    auto c = make<CConn>();
    c->IsWeb = false;
    c->ODBC_CONN_TIMEOUT = 5;
    c->ODBC_STR = cs;
    EXPECT_FALSE(c->OpenConn());
    auto events = log_->take();
    ASSERT_EQ(events.size(), 1u);
    testing::ToolResult tool = testing::run_tool({"schema", "--db", cs});
    EXPECT_EQ(tool.exit_code, 1);
    for (const std::string& shown : {c->LastError, events[0].text, tool.err + tool.out}) {
      EXPECT_NE(shown.find("***"), std::string::npos) << shown;
      if (secret.size() > 1) {
        EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
      } else {
        EXPECT_NE(shown.find("Driver Manager"), std::string::npos) << shown;
      }
    }
  }
}

TEST_F(CConnTest, EmptyConnectionStringOutsideAPage) {
  auto desktop = make<CConn>();
  desktop->IsWeb = false;
  EXPECT_FALSE(desktop->OpenConn());
  EXPECT_EQ(desktop->LastError, "91 - Nenhuma requisição de página em andamento");
  auto events = log_->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].text.find("Rotina: Tessela.CConn.OpenConn"), std::string::npos);

  auto web = make<CConn>();  // IsWeb true: the report cannot reach a page either
  EXPECT_THROW(web->OpenConn(), Failure);
}

// The Application a CConn holds belongs to the request it was fetched in: once that request
// has ended, reading it fails with 91, also while another request runs.
TEST_F(CConnTest, ConfigureConnFailsOnTheApplicationOfAnEndedRequest) {
  auto app = make<host::Application>();
  app->SetValue("dataconn_Database", 2);
  auto c = make<CConn>();
  {
    host::PageRequest page(app, nullptr, {});
    c->ConfigureConn(true);
    EXPECT_EQ(c->Database, 2);
  }
  app->SetValue("dataconn_Database", 3);
  host::PageRequest next(app, nullptr, {});
  try {
    c->ConfigureConn(true);
    ADD_FAILURE() << "read a stale Application";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number(), 91);
  }
  EXPECT_EQ(c->Database, 2);
  c->Free_BuiltInAspObjects();
  c->ConfigureConn(true);
  EXPECT_EQ(c->Database, 3);
}

TEST_P(CConnOnProvider, ConfigureConnReadsTheApplicationValues) {
  auto app = make<host::Application>();
  app->SetValue("dataconn_ConnectionString", cs_);
  app->SetValue("dataconn_ConnectionTimeout", "7");
  app->SetValue("dataconn_CommandTimeout", 9);
  app->SetValue("dataconn_Database", 2);
  host::PageRequest page(app, nullptr, {});
  auto c = make<CConn>();
  c->ConfigureConn(true, "ignored", 1, 1, 1, "ignored");
  EXPECT_EQ(c->ODBC_STR, cs_);
  EXPECT_EQ(c->ODBC_CONN_TIMEOUT, 7);
  EXPECT_EQ(c->ODBC_COM_TIMEOUT, 9);
  EXPECT_EQ(c->Database, 2);
  EXPECT_EQ(c->AuxDatabase, "");
  auto from_app = make<CConn>();
  EXPECT_TRUE(from_app->OpenConn());  // empty ODBC_STR: the whole configuration from the page
}

TEST_P(CConnOnProvider, RunSQLOptionsAndLastSQL) {
  auto c = opened();
  c->conex->Execute("insert into item values (1, 'a'), (2, 'b'), (3, 'c')");
  std::string q = "select OID from item order by OID";
  auto all = c->RunSQL(q);
  ASSERT_TRUE(all);
  EXPECT_EQ(c->LastSQL, q);
  int n = 0;
  for (; !all->IsEOF(); all->MoveNext()) ++n;
  EXPECT_EQ(n, 3);
  auto two = c->RunSQL(q, 3, 1, 2, 2, 5, 7);
  EXPECT_EQ(two->PageSize, 10);  // server side: page and cache size ignored
  EXPECT_EQ(two->CacheSize, 1);
  n = 0;
  for (; !two->IsEOF(); two->MoveNext()) ++n;
  EXPECT_EQ(n, 2);
  auto client = c->RunSQL(q, 3, 1, 3, 0, 5, 7);
  EXPECT_EQ(client->PageSize, 7);
  EXPECT_EQ(client->CacheSize, 5);

  std::string bad = "selec xyz";
  EXPECT_FALSE(c->RunSQL(bad));
  EXPECT_EQ(c->LastSQL, bad);
  EXPECT_EQ(c->LastError.rfind("-2147217900 - ", 0), 0u) << c->LastError;
  auto events = log_->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].text.find("Rotina: Tessela.CConn.RunSQL\r\n"), std::string::npos);
  EXPECT_NE(events[0].text.find("SQL executado: selec xyz"), std::string::npos);
}

TEST_P(CConnOnProvider, RunSQLBindsParametersUnseenByLastSQL) {
  auto c = opened();
  c->conex->Execute("insert into item values (?, ?)",
                    std::vector<Variant>{Variant(5), Variant("O'Brien")});
  std::string q = "select count(*) n from item where NOME = ?";
  std::vector<Variant> p{Variant("O'Brien")};
  auto r = c->RunSQL(q, 3, 1, 2, 0, 1, 10, p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Value("n").to_long(), 1);
  EXPECT_EQ(c->LastSQL, q);
}

// Late-bound Params, as conex.Execute takes them: a list, or one value alone; a value that
// cannot be bound ends on the error path like any other failure of the call.
TEST_P(CConnOnProvider, RunSQLLateBoundTakesOneParameterValueOrAList) {
  auto c = opened();
  c->conex->Execute("insert into item values (5, 'O''Brien'), (6, 'seis')");
  auto run = [&](const std::string& q, Variant params) {
    CallArgs a{Variant(q),   std::nullopt, std::nullopt, std::nullopt,
               std::nullopt, std::nullopt, std::nullopt, std::move(params)};
    return invoke(*c, "RunSQL", MemberKind::Method, a).to_object();
  };
  const std::string by_name = "select count(*) n from item where NOME = ?";
  const std::string by_oid = "select count(*) n from item where OID = ?";
  struct Case {
    const char* what;
    std::string query;
    Variant params;
  };
  const Case bound[] = {
      {"one text", by_name, Variant("O'Brien")},
      {"one number", by_oid, Variant(6)},
      {"a list of one", by_name, Variant(Variant::Array{Variant("seis")})},
  };
  for (const auto& k : bound) {
    auto r = ref_cast<rs::Recordset>(run(k.query, k.params));
    ASSERT_TRUE(r) << k.what << ": " << c->LastError;
    EXPECT_EQ(r->Value("n").to_long(), 1) << k.what;
  }
  EXPECT_TRUE(log_->take().empty());

  const Case refused[] = {
      {"a list inside the list", by_oid,
       Variant(Variant::Array{Variant(Variant::Array{Variant(5)})})},
      {"an object", by_oid, Variant(Ref<Object>(c))},
  };
  for (const auto& k : refused) {
    c->LastError.clear();
    EXPECT_FALSE(run(k.query, k.params)) << k.what;
    EXPECT_EQ(c->LastError.rfind("13 - ", 0), 0u) << k.what << ": " << c->LastError;
    auto events = log_->take();
    ASSERT_EQ(events.size(), 1u) << k.what;
    EXPECT_NE(events[0].text.find("Rotina: Tessela.CConn.RunSQL\r\n"), std::string::npos);
  }
}

// A call that fails as a whole (IsWeb true outside a page: its report cannot be written)
// still leaves the caller's by-reference text as far as it was rewritten, exactly as the same
// call leaves it when its report goes through; typed and late-bound alike.
TEST_P(CConnOnProvider, ByReferenceTextsAreWrittenBackWhenTheCallFails) {
  struct Case {
    const char* what;
    const char* member;
    const char* text;
    bool connected;
  };
  const Case cases[] = {
      {"translation fails", "RunSQL", "select left(NOME) from item where OID =* 1", false},
      {"no connection", "RunSQL", "select isnull(NOME, '') from item", false},
      {"the database refuses", "RunSQL", "select isnull(NOME, '') from no_such_table", true},
      {"translation alone fails", "traduzsql", "select left(NOME) from item where OID =* 1", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const bool run = std::string(k.member) == "RunSQL";
    auto conn = [&](bool web) {
      auto c = k.connected ? opened() : make<CConn>();
      c->Database = 2;
      c->IsWeb = web;
      return c;
    };
    auto typed = [&](CConn& c, std::string& text) {
      if (run) return static_cast<bool>(c.RunSQL(text));
      return c.traduzsql(text, "Oracle");
    };
    std::string expected = k.text;
    EXPECT_FALSE(typed(*conn(false), expected));
    EXPECT_NE(expected, k.text);

    std::string text = k.text;
    EXPECT_THROW(typed(*conn(true), text), Failure);
    EXPECT_EQ(text, expected);

    CallArgs a{Variant(k.text)};
    if (!run) a.emplace_back(Variant("Oracle"));
    EXPECT_THROW(invoke(*conn(true), k.member, MemberKind::Method, a), Failure);
    EXPECT_EQ(a[0]->to_string(), expected);
  }
}

TEST_P(CConnOnProvider, RunSQLOnOracleRewritesTheCallersTextOnly) {
  auto c = opened();
  std::string q = "select isnull(NOME, '') from item";
  c->Database = 1;
  c->RunSQL(q);
  EXPECT_EQ(q, "select isnull(NOME, '') from item");
}

TEST_P(CConnOnProvider, OpenTableAndCloseConn) {
  auto c = opened();
  auto t = c->OpenTable("item");
  ASSERT_TRUE(t);
  EXPECT_EQ(c->LastSQL, "item");
  t->AddNew();
  t->SetValue("OID", Variant(10));
  t->SetValue("NOME", Variant("dez"));
  t->Update();
  std::string q = "select NOME from item where OID = 10";
  EXPECT_EQ(c->RunSQL(q)->Value(0).to_string(), "dez");
  std::string before = c->LastSQL;
  EXPECT_FALSE(c->OpenTable("no_such_table"));
  EXPECT_EQ(c->LastSQL, "no_such_table");
  c->CloseConn();
  EXPECT_FALSE(c->conex);
  auto never = make<CConn>();
  never->CloseConn();
  EXPECT_FALSE(never->conex);
}

TEST_F(CConnTest, TratarErroWritesTheReportAndTheEscapedBlock) {
  host::PageRequest page(nullptr, nullptr, {});
  auto c = make<CConn>();
  Variant v;
  c->Tratar_Erro("", "Tessela.CConn.RunSQL", -2147217900, "a <b> & 'c'", true, &v);
  auto events = log_->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, host::EventType::Error);
  EXPECT_EQ(events[0].text,
            "Data: 05/03/2004 13:45:07\r\nRotina: Tessela.CConn.RunSQL\r\nCódigo do erro: "
            "-2147217900\r\nDescrição do erro: a <b> & 'c'\r\nSQL executado: Não informado.");
  std::string dashes(70, '-');
  EXPECT_EQ(page.response()->body(),
            "<br><font face='Trebuchet MS' style='font-size: 10pt;'><BR>" + dashes +
                "<BR>Data: <b>05/03/2004 13:45:07</b><BR>Rotina: <b>Tessela.CConn.RunSQL</b><BR>"
                "Código do erro: <b>-2147217900</b><BR>Descrição do erro: <b>a &lt;b&gt; &amp; "
                "&#39;c&#39;</b><BR>SQL executado: <b>Não informado.</b><BR>" +
                dashes + "<BR><BR></font><br>");
  const auto& a = v.array();
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[0].to_date(), (Date{2004, 3, 5, 13, 45, 7}));
  EXPECT_EQ(a[1].to_string(), "Tessela.CConn.RunSQL");
  EXPECT_EQ(a[2], Variant(-2147217900));
  EXPECT_EQ(a[4].to_string(), "");
  EXPECT_TRUE(a[5].is_empty());
}

TEST_F(CConnTest, TratarErroWithoutWebLeavesThePageAlone) {
  host::PageRequest page(nullptr, nullptr, {});
  auto c = make<CConn>();
  c->Tratar_Erro("select 1", "X", 5, "d", false);
  EXPECT_EQ(page.response()->body(), "");
  EXPECT_EQ(log_->take().size(), 1u);
  // Outside a page with Web true, the fallback write fails too and the call fails.
  page.End();
  auto d = make<CConn>();
  EXPECT_THROW(d->Tratar_Erro("", "X", 1, "d", true), Failure);
  // The call fails, yet vLastError, filled first, reaches the caller's variable.
  CallArgs a{Variant(""), Variant("X"), Variant(1), Variant("d"), Variant(true), Variant()};
  EXPECT_THROW(invoke(*d, "Tratar_Erro", MemberKind::Method, a), Failure);
  ASSERT_EQ(a[5]->type(), VarType::Array);
  EXPECT_EQ(a[5]->array().size(), 6u);
  EXPECT_EQ(a[5]->array()[1].to_string(), "X");
}

TEST_P(CConnOnProvider, TwoFailuresInARowKeepTheSecond) {
  auto c = opened();
  std::string a = "selec 1", b = "select * from nothing_here";
  c->RunSQL(a);
  c->RunSQL(b);
  EXPECT_EQ(c->LastError.rfind("-2147217865 - ", 0), 0u) << c->LastError;
  EXPECT_EQ(log_->take().size(), 2u);
}

TEST_P(CConnOnProvider, SharedConnectionLivesWhileAnyHolderHasIt) {
  auto c = opened();
  auto conn = c->conex;
  auto base = make<CBase>();
  auto own = base->oConn;
  EXPECT_TRUE(own);
  EXPECT_FALSE(own->conex);
  base->oConn = c;
  c.reset();
  EXPECT_EQ(base->oConn->conex->State(), rs::adStateOpen);
  base.reset();
  EXPECT_EQ(conn->State(), rs::adStateOpen);  // released, not closed, while we still hold it
}

// A connection the pool hands out is indistinguishable from a new one: whatever session state
// its previous holder left is cleared, or the connection is closed instead of kept. Native
// SQLite keeps no connections, so there every case holds by opening anew.
TEST_P(CConnOnProvider, APooledConnectionCarriesNoSessionState) {
  const bool pg = testing::on_postgresql(GetParam());
  const bool odbc_sqlite = GetParam().name == "SQLiteODBC";
  // Natively nothing outlives the server's reset: no driver keeps what it once read.
  const bool native_pg = GetParam().name == "PostgreSQLNative";
  struct State {
    const char* name;
    std::vector<std::string> postgresql, sqlite;  // the previous holder's statements
    std::string pg_check, sqlite_check;           // reads the state; "" = not applicable
    bool kept_postgresql, kept_sqlite_odbc;       // handed back to the pool, or closed
  };
  const std::vector<State> states = {
      {"temporary table with rows",
       {"CREATE TEMPORARY TABLE scratch (n integer)", "INSERT INTO scratch VALUES (1)"},
       {"CREATE TEMPORARY TABLE scratch (n integer)", "INSERT INTO scratch VALUES (1)"},
       "SELECT count(*) FROM scratch",
       "SELECT count(*) FROM scratch",
       true,
       false},
      {"temporary table shadowing a table",
       {"CREATE TEMPORARY TABLE item (OID integer, NOME varchar(50))",
        "INSERT INTO item VALUES (1, 'x')"},
       {"CREATE TEMPORARY TABLE item (OID integer, NOME varchar(50))",
        "INSERT INTO item VALUES (1, 'x')"},
       "SELECT count(*) FROM item",
       "SELECT count(*) FROM item",
       false,
       false},
      {"a setting",
       {"SET DateStyle TO German", "SET extra_float_digits = 0", "SET work_mem = '77kB'"},
       {"PRAGMA foreign_keys = OFF"},
       "SELECT current_setting('DateStyle') || ' ' || current_setting('extra_float_digits') || ' ' "
       "|| "
       "current_setting('work_mem') || ' ' || current_setting('client_encoding')",
       "SELECT foreign_keys FROM pragma_foreign_keys",
       true,
       false},
      {"search path",
       {"SET search_path TO nowhere"},
       {"ATTACH DATABASE ':memory:' AS outro"},
       "SELECT current_schema()",
       "SELECT count(*) FROM pragma_database_list",
       false,
       false},
      {"open transaction",
       {"BEGIN", "INSERT INTO item VALUES (7, 'sete')"},
       {"BEGIN", "INSERT INTO item VALUES (7, 'sete')"},
       "SELECT count(*) FROM item",
       "SELECT count(*) FROM item",
       true,
       true},
      {"prepared statement",
       {"PREPARE probe AS SELECT 1"},
       {},
       // The holder's own statement by its name: the layer prepares statements of its own.
       "SELECT count(*) FROM pg_prepared_statements WHERE name = 'probe'",
       "",
       true,
       false},
      // The reset also undoes what the driver set on its own and remembers having set.
      {"the command time-out",
       {},
       {},
       "SELECT current_setting('statement_timeout')",
       "",
       true,
       false},
  };
  // The states and their checks are the engine's own text: they take the native path.
  auto read = [](const Ref<CConn>& c, const std::string& q) {
    try {
      auto set = c->conex->open_native(q);
      return set->Value(0).is_null() ? std::string("null") : set->Value(0).to_string();
    } catch (const Failure&) {
      return std::string("failure");
    }
  };
  const rs::PoolSettings saved = rs::pool_settings();
  for (const auto& s : states) {
    SCOPED_TRACE(s.name);
    const std::string& check = pg ? s.pg_check : s.sqlite_check;
    if (check.empty()) continue;
    rs::clear_pool();
    rs::set_pool_settings({false, 4, std::chrono::seconds(60)});
    auto fresh = opened();
    std::string expected = read(fresh, check);
    fresh->CloseConn();
    rs::set_pool_settings({true, 4, std::chrono::seconds(60)});

    auto c = opened();
    for (const auto& sql : pg ? s.postgresql : s.sqlite) c->conex->execute_native(sql);
    if (!(pg ? s.postgresql : s.sqlite).empty()) {
      ASSERT_NE(read(c, check), expected) << "no state made";
    }
    c->CloseConn();
    bool kept = pg ? native_pg || s.kept_postgresql : odbc_sqlite && s.kept_sqlite_odbc;
    EXPECT_EQ(rs::pooled_connections(), kept ? 1u : 0u);
    ASSERT_TRUE(c->OpenConn());
    EXPECT_EQ(read(c, check), expected);
    c->conex->Execute("DELETE FROM item");
    c->CloseConn();
  }
  rs::set_pool_settings(saved);
  rs::clear_pool();
  log_->take();
}

}  // namespace
}  // namespace tessela
