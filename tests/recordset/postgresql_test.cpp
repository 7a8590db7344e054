// The native PostgreSQL provider's own parts: its connection string, what it reads back as
// psqlODBC does, its prepared statements across a pooled reset.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "recordset/fixture.h"
#include "recordset/pool.h"
#include "recordset/providers/postgresql/transport.h"
#include "support/provider_context.h"

namespace tessela::rs::testing {
namespace {

using tessela::testing::postgresql_connection_string;
using tessela::testing::postgresql_fresh_schema;
using tessela::testing::postgresql_native_string;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(PostgresqlParameters, TheStringBecomesLibpqKeywords) {
  const Pairs tail = {
      {"connect_timeout", "15"}, {"client_encoding", "UTF8"}, {"options", "-c DateStyle=ISO"}};
  auto with_tail = [&](Pairs p) {
    p.insert(p.end(), tail.begin(), tail.end());
    return p;
  };
  struct Case {
    const char* what;
    std::string string;
    Pairs expected;
  };
  const Case cases[] = {
      {"the named keys",
       "Provider=PostgreSQL;Host=db1;Port=5433;Database=base;User ID=ana;Password=x;",
       with_tail({{"host", "db1"},
                  {"port", "5433"},
                  {"dbname", "base"},
                  {"user", "ana"},
                  {"password", "x"}})},
      {"libpq's own keywords, several hosts",
       "Provider=PostgreSQL;host=a,b;port=1,2;target_session_attrs=read-write;sslmode=disable",
       with_tail({{"host", "a,b"},
                  {"port", "1,2"},
                  {"target_session_attrs", "read-write"},
                  {"sslmode", "disable"}})},
      {"a URI first, what follows over it",
       "Provider=PostgreSQL;URI=postgresql://u@h1:1,h2:2/base?sslmode=disable;Database=outra",
       with_tail(
           {{"dbname", "postgresql://u@h1:1,h2:2/base?sslmode=disable"}, {"dbname", "outra"}})},
      {"the caller's time-out, encoding and options kept",
       "Provider=PostgreSQL;connect_timeout=3;client_encoding=LATIN1;options=-c search_path=s",
       {{"connect_timeout", "3"},
        {"client_encoding", "LATIN1"},
        {"options", "-c DateStyle=ISO -c search_path=s"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionSettings s;
    s.connection_string = c.string;
    EXPECT_EQ(postgresql::libpq_parameters(s), c.expected);
  }
  // A user and password given apart take the string's place.
  ConnectionSettings apart;
  apart.connection_string = "Provider=PostgreSQL;User ID=ana;Password=x";
  apart.user = "bia";
  apart.password = "y";
  apart.connection_timeout = 0;
  EXPECT_EQ(postgresql::libpq_parameters(apart), (Pairs{{"user", "ana"},
                                                        {"password", "x"},
                                                        {"user", "bia"},
                                                        {"password", "y"},
                                                        {"client_encoding", "UTF8"},
                                                        {"options", "-c DateStyle=ISO"}}));
}

class NativePostgresql : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tessela::testing::provider_ready(tessela::testing::providers()[3])) return;
    odbc = postgresql_fresh_schema();
    const std::string marker = "SET search_path TO ";
    schema = odbc.substr(odbc.rfind(marker) + marker.size());
    schema.pop_back();  // its ';'
    native = postgresql_native_string(schema);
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
  // Every value of the first row of a text in PostgreSQL's own dialect.
  std::vector<Variant> row(const Ref<Connection>& c, const std::string& text) {
    auto rs = c->open_native(text);
    std::vector<Variant> out;
    for (int i = 0; i < rs->FieldCount(); ++i) out.push_back(rs->Value(i));
    return out;
  }

  std::string odbc, schema, native;
  PoolSettings saved;
};

// The same values as psqlODBC gives them, type by type.
TEST_F(NativePostgresql, ValuesReadAsThroughPsqlodbc) {
  auto through_odbc = open_connection(odbc);
  auto direct = open_connection(native);
  through_odbc->execute_native(
      "CREATE TABLE tipos (i2 smallint, i4 integer, i8 bigint, r real, d double precision, "
      "whole numeric(10,2), part numeric(10,2), big numeric(30,0), b boolean, ts timestamp, "
      "dt date, t text, v varchar(10), blob bytea)");
  through_odbc->execute_native(
      "INSERT INTO tipos VALUES (7, -8, 9000000000, 1.5, 0.1, 12, 12.25, "
      "123456789012345678901234567890, true, '2004-03-05 13:45:07.25', '2004-03-05', "
      "'ação', 'x', decode('00ff41', 'hex')), (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, NULL, NULL, NULL, NULL)");
  for (const char* query :
       {"SELECT * FROM tipos WHERE i2 IS NOT NULL", "SELECT * FROM tipos WHERE i2 IS NULL",
        "SELECT {ts '2004-03-05 13:45:07'}, {d '2004-03-05'}, 1 = 1"}) {
    SCOPED_TRACE(query);
    std::vector<Variant> expected = row(through_odbc, query), got = row(direct, query);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].type(), expected[i].type());
      EXPECT_EQ(got[i], expected[i]);
    }
  }
}

// A statement is prepared once per connection; the pool's reset drops the server's prepared
// statements, and the same texts run on after it.
TEST_F(NativePostgresql, StatementsArePreparedOnceAndSurviveTheReset) {
  set_pool_settings({true, 4, std::chrono::seconds(60)});
  const std::string probe = "SELECT count(*) FROM pg_prepared_statements WHERE statement LIKE ?";
  const std::vector<Variant> mine{Variant("%marca_unica%")};
  auto count = [&](const Ref<Connection>& c) { return c->open_native(probe, mine)->Value(0); };
  auto c = open_connection(native);
  const int pid = native_scalar(c, "SELECT pg_backend_pid()").to_long();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(scalar(c, "SELECT 'marca_unica'"), Variant("marca_unica"));
  EXPECT_EQ(count(c), Variant(1));
  c->Close();
  c = open_connection(native);
  ASSERT_EQ(native_scalar(c, "SELECT pg_backend_pid()").to_long(), pid);  // the pooled one
  EXPECT_EQ(count(c), Variant(0));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(scalar(c, "SELECT 'marca_unica'"), Variant("marca_unica"));
  EXPECT_EQ(count(c), Variant(1));
}

// Texts of several statements: with markers each statement takes its own values in order;
// without, the server splits them itself, function bodies included.
TEST_F(NativePostgresql, TextsOfSeveralStatementsRunInOrder) {
  auto c = open_connection(native);
  c->execute_native("CREATE TABLE n (v integer)");
  c->Execute("INSERT INTO n VALUES (?); INSERT INTO n VALUES (? + ?)",
             std::vector<Variant>{Variant(1), Variant(2), Variant(3)});
  EXPECT_EQ(native_scalar(c, "SELECT string_agg(v::text, ',' ORDER BY v) FROM n"), Variant("1,5"));
  c->execute_native(
      "CREATE FUNCTION dobro(x integer) RETURNS integer LANGUAGE plpgsql AS $$ BEGIN "
      "RETURN x * 2; END $$; INSERT INTO n VALUES (dobro(4))");
  EXPECT_EQ(scalar(c, "SELECT max(v) FROM n"), Variant(8));
  EXPECT_EQ(failure_of([&] {
              c->Execute("INSERT INTO n VALUES (?); INSERT INTO n VALUES (?)",
                         std::vector<Variant>{Variant(1)});
            }).number(),
            dberr::kOther);
}

// The password, in every form the string may carry it, stays out of a failed connect.
TEST_F(NativePostgresql, PasswordsNeverAppearInFailures) {
  const std::string forms[] = {
      "Provider=PostgreSQL;Host=127.0.0.1;Port=1;User ID=postgres;Password=segredo-forte;",
      "Provider=PostgreSQL;Host=127.0.0.1;Port=1;password=segredo-forte;",
      "Provider=PostgreSQL;URI=postgresql://postgres:segredo-forte@127.0.0.1:1/tessela;",
      "Provider=PostgreSQL;URI=postgresql://127.0.0.1:1/tessela?password=segredo-forte;",
  };
  for (const auto& cs : forms) {
    SCOPED_TRACE(cs);
    Failure f = failure_of([&] { open_connection(cs); });
    EXPECT_EQ(f.number(), dberr::kOther);
    EXPECT_EQ(f.description().find("segredo-forte"), std::string::npos) << f.description();
    EXPECT_NE(f.description().find("***"), std::string::npos) << f.description();
  }
}

// libpq's hosts tried in turn: the first refuses, the second is the server.
TEST_F(NativePostgresql, SeveralHostsAreTriedInTurn) {
  const std::string pg = postgresql_connection_string();
  const auto at = pg.find("Port=") + 5;
  const std::string port = pg.substr(at, pg.find(';', at) - at);
  auto c = open_connection("Provider=PostgreSQL;Host=127.0.0.1,localhost;Port=1," + port +
                           ";Database=tessela;User ID=postgres;target_session_attrs=read-write;");
  EXPECT_EQ(scalar(c, "SELECT 1"), Variant(1));
}

}  // namespace
}  // namespace tessela::rs::testing
