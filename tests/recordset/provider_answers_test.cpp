// What a provider's own reading and writing adds to an answer, asked of every provider through
// the rewrite path: numbers whose type a driver guesses, paging markers, the tests' fixed clock,
// several statements in one text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/date.h"
#include "recordset/fixture.h"
#include "recordset/pool.h"
#include "support/provider_context.h"

namespace tessela::rs {
namespace {

using tessela::testing::on_postgresql;
using tessela::testing::ProviderContext;

class ProviderAnswers : public ::testing::TestWithParam<ProviderContext> {
 protected:
  void SetUp() override {
    if (!tessela::testing::provider_ready(GetParam())) GTEST_SKIP();
    dir_ = std::filesystem::temp_directory_path() /
           ("tessela-answers-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    cs_ = GetParam().connection_string(dir_);
    conn_ = testing::open_connection(cs_);
    // The first row's total is whole: a driver that types a column by its first value sees an
    // integer.
    conn_->Execute(
        "CREATE TABLE Vendas (Id int NOT NULL PRIMARY KEY, Total decimal(10, 2) NULL, "
        "Qtd int NULL)");
    conn_->Execute(
        "INSERT INTO Vendas (Id, Total, Qtd) VALUES (1, 150.00, 2), (2, 80.50, 1), "
        "(3, 45.25, 4), (4, NULL, 3)");
    conn_->Execute(
        "CREATE TABLE Notas (Id int IDENTITY(1, 1) NOT NULL PRIMARY KEY, Texto nvarchar(20))");
  }
  void TearDown() override {
    clock::fix(std::nullopt);
    if (conn_) conn_->Close();
    std::filesystem::remove_all(dir_);
  }

  // The first column of every row, each set of a text of several statements after the other.
  std::vector<Variant> column(const std::string& sql, std::vector<Variant> bind = {}) {
    std::vector<Variant> out;
    for (auto rs = testing::open_set(conn_, sql, adCmdText, adOpenStatic, adLockReadOnly,
                                     std::move(bind));
         rs; rs = rs->NextRecordset())
      for (; !rs->IsEOF(); rs->MoveNext()) out.push_back(rs->Value(0));
    return out;
  }

  std::filesystem::path dir_;
  std::string cs_;
  Ref<Connection> conn_;
};

// A date-time as the engine gives it: a date, or (SQLite) its text.
Date date_of(const Variant& v) {
  if (v.type() == VarType::Date) return v.to_date();
  std::optional<Date> d = v.type() == VarType::String ? Date::parse(v.to_string()) : std::nullopt;
  EXPECT_TRUE(d) << ::testing::PrintToString(v);
  return d.value_or(Date{});
}

// A number, or null (NaN in a table of cases).
constexpr double kNull = std::numeric_limits<double>::quiet_NaN();

void expect_numbers(const std::vector<Variant>& got, std::initializer_list<double> want) {
  ASSERT_EQ(got.size(), want.size());
  std::size_t i = 0;
  for (double w : want) {
    const Variant& v = got[i++];
    SCOPED_TRACE("row " + std::to_string(i));
    if (std::isnan(w)) {
      EXPECT_TRUE(v.is_null()) << ::testing::PrintToString(v);
      continue;
    }
    ASSERT_TRUE(v.type() == VarType::Integer || v.type() == VarType::Long ||
                v.type() == VarType::Double)
        << ::testing::PrintToString(v);
    EXPECT_EQ(v.to_double(), w);
  }
}

TEST_P(ProviderAnswers, DecimalsAndTheirAggregatesAreExactNumbers) {
  struct Case {
    const char* sql;
    std::initializer_list<double> rows;
  };
  const Case cases[] = {
      {"SELECT Total FROM Vendas ORDER BY Id", {150, 80.5, 45.25, kNull}},
      {"SELECT SUM(Total) FROM Vendas GROUP BY Id ORDER BY Id", {150, 80.5, 45.25, kNull}},
      {"SELECT SUM(Total) FROM Vendas", {275.75}},
      {"SELECT AVG(Total) FROM Vendas WHERE Id IN (1, 2)", {115.25}},
      {"SELECT MAX(Total) FROM Vendas GROUP BY Qtd ORDER BY Qtd", {80.5, 150, kNull, 45.25}},
      {"SELECT Total * Qtd FROM Vendas ORDER BY Id", {300, 80.5, 181, kNull}},
      {"SELECT CASE WHEN Id = 1 THEN 7 ELSE Total END FROM Vendas ORDER BY Id",
       {7, 80.5, 45.25, kNull}},
      {"SELECT SUM(Total) OVER (ORDER BY Id) FROM Vendas ORDER BY Id",
       {150, 230.5, 275.75, 275.75}},
      {"SELECT Qtd FROM Vendas ORDER BY Id", {2, 1, 4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    expect_numbers(column(c.sql), c.rows);
  }
}

TEST_P(ProviderAnswers, PagingTakesItsBoundsFromMarkers) {
  expect_numbers(column("SELECT Id FROM Vendas ORDER BY Id OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
                        {Variant(1), Variant(2)}),
                 {2, 3});
  expect_numbers(column("SELECT Id FROM Vendas ORDER BY Id OFFSET ? ROWS", {Variant(3)}), {4});
  // Past the last row, and a bound that is an expression.
  expect_numbers(column("SELECT Id FROM Vendas ORDER BY Id OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
                        {Variant(9), Variant(2)}),
                 {});
  expect_numbers(
      column("SELECT Id FROM Vendas ORDER BY Id OFFSET ? + 1 ROWS FETCH NEXT ? * 2 ROWS ONLY",
             {Variant(0), Variant(1)}),
      {2, 3});
}

TEST_P(ProviderAnswers, TheFixedClockIsTheDatabasesToo) {
  const Date fixed{2004, 3, 5, 10, 20, 30};
  const Date later{2004, 3, 6, 8, 0, 0};
  auto now = [&] {
    std::vector<Variant> v;
    auto rs = testing::open_set(conn_, "SELECT GETDATE(), CURRENT_TIMESTAMP, SYSDATETIME()");
    for (int i = 0; i < 3; ++i) v.push_back(rs->Value(i));
    return v;
  };
  auto reopen = [&] {
    conn_->Close();
    const std::size_t idle = pooled_connections();
    conn_ = testing::open_connection(cs_);
    // PostgreSQL's connections are pooled: the next open is the same session, reset.
    if (on_postgresql(GetParam())) {
      EXPECT_EQ(pooled_connections(), idle - 1);
    }
  };
  auto expect_now = [&](const Date& d) {
    for (const Variant& v : now()) {
      EXPECT_EQ(date_of(v), d);
    }
  };

  clock::fix(fixed);
  reopen();
  expect_now(fixed);
  // Stored by a write as well.
  conn_->Execute("INSERT INTO Notas (Texto) VALUES (CONVERT(varchar(19), GETDATE(), 120))");
  EXPECT_EQ(column("SELECT Texto FROM Notas")[0].to_string(), "2004-03-05 10:20:30");

  // A later holder of the pooled session sees the clock as it is when it opens.
  clock::fix(later);
  reopen();
  expect_now(later);

  clock::fix(std::nullopt);
  reopen();
  for (const Variant& v : now()) {
    EXPECT_NE(date_of(v), later);
    EXPECT_NE(date_of(v).year, 2004);
  }
}

TEST_P(ProviderAnswers, SeveralStatementsRunInOneText) {
  expect_numbers(column("INSERT INTO Notas (Texto) VALUES ('um'); SELECT SCOPE_IDENTITY()"), {1});
  // Markers spread over the statements; a write that matches nothing does not end the text.
  expect_numbers(column("UPDATE Notas SET Texto = 'x' WHERE Id = ?; INSERT INTO Notas (Texto) "
                        "VALUES (?); SELECT Id FROM Notas WHERE Texto = ?",
                        {Variant(99), Variant("dois"), Variant("dois")}),
                 {2});
  // Each statement's rows are a set of their own.
  expect_numbers(column("SELECT Id FROM Notas ORDER BY Id; SELECT COUNT(*) FROM Notas;"),
                 {1, 2, 2});
  EXPECT_EQ(conn_->Execute("UPDATE Notas SET Texto = 'a' WHERE Id = 1; DELETE FROM Notas "
                           "WHERE Id = 2; UPDATE Notas SET Texto = 'b' WHERE Id = 7"),
            2);
  // A failure in a later statement is reported; what ran before it stays on SQLite, where
  // each statement is a transaction of its own, and is undone on PostgreSQL, where the text is
  // one.
  EXPECT_NE(testing::failure_number(
                [&] { conn_->Execute("DELETE FROM Notas; SELECT * FROM NaoExiste"); }),
            0);
  expect_numbers(column("SELECT COUNT(*) FROM Notas"), {on_postgresql(GetParam()) ? 1.0 : 0.0});
}

// A trigger's body holds semicolons of its own: the text is still one statement.
TEST_P(ProviderAnswers, ATriggerBodyIsOneStatement) {
  if (on_postgresql(GetParam())) GTEST_SKIP() << "SQLite's own form";
  conn_->execute_native(
      "CREATE TRIGGER contar AFTER INSERT ON Notas BEGIN UPDATE Vendas SET Qtd = Qtd + 1; "
      "UPDATE Vendas SET Qtd = Qtd * 10 WHERE Id = 1; END; INSERT INTO Notas (Texto) "
      "VALUES ('t')");
  expect_numbers(column("SELECT Qtd FROM Vendas ORDER BY Id"), {30, 2, 5, 4});
}

INSTANTIATE_TEST_SUITE_P(Providers, ProviderAnswers,
                         ::testing::ValuesIn(tessela::testing::providers()),
                         tessela::testing::provider_name);

}  // namespace
}  // namespace tessela::rs
