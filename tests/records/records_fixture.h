// A database made from the schema in a fresh folder per test, on each provider; a CBase whose
// oConn is open on it; the event log in memory and the clock fixed. Rows are read back and
// set up through a second connection of its own, so the CBase's LastSQL and LastError, and
// those of its CConn, show only what the member under test did.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "conn/cconn.h"
#include "core/date.h"
#include "host/event_log.h"
#include "records/cbase.h"
#include "recordset/schema.h"
#include "support/provider_context.h"

namespace tessela::testing {

class RecordsTest : public ::testing::TestWithParam<ProviderContext> {
 public:
  static constexpr Date kNow{2004, 3, 5, 13, 45, 7};

 protected:
  // A derived SetUp goes on only when this one did: if (!ready()) return;
  void SetUp() override {
    if (!provider_ready(GetParam())) return;
    ready_ = true;
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() /
           ("tessela-records-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    previous_sink_ = host::event_sink();
    host::set_event_sink(log_);
    clock::fix(kNow);

    db_ = open();
    rs::create_schema(*db_->conex);
    base_ = make<CBase>();
    base_->IsWeb = false;
    base_->oConn = open();
    conn_ = base_->oConn;
  }

  void TearDown() override {
    if (!ready_) return;  // skipped before SetUp changed anything
    base_.reset();
    conn_.reset();
    db_.reset();
    clock::fix(std::nullopt);
    host::set_event_sink(previous_sink_);
    std::filesystem::remove_all(dir_);
  }

 public:
  // A CConn opened on the test's database, or on another one of the folder.
  Ref<CConn> open(const std::string& database = "") {
    auto c = make<CConn>();
    c->IsWeb = false;
    std::filesystem::path folder = dir_ / database;
    std::filesystem::create_directories(folder);
    c->ConfigureConn(false, GetParam().connection_string(folder));
    EXPECT_TRUE(c->OpenConn()) << c->LastError;
    return c;
  }

  // Makes Gerar_Oid fail from now on: the allocation procedure is gone.
  void remove_oid_allocation() { exec_native(GetParam().drop_procedure("atualoid")); }

  // Points the CBase at a database without the schema: every statement it runs fails.
  void use_empty_database() {
    base_->oConn = open("empty");
    conn_ = base_->oConn;
  }

  // Runs a statement on the fixture's own connection.
  void exec(const std::string& sql, std::vector<Variant> params = {}) {
    db_->conex->Execute(sql, params);
  }
  // The same for a statement in the engine's own dialect (a trigger, a procedure's removal).
  void exec_native(const std::string& sql) { db_->conex->execute_native(sql); }

  // The rows of a query on the fixture's own connection, each a list of values.
  std::vector<std::vector<Variant>> query(std::string sql, std::vector<Variant> params = {}) {
    auto set = db_->RunSQL(sql, 3, 1, 2, 0, 1, 10, params);
    EXPECT_TRUE(set) << db_->LastError;
    std::vector<std::vector<Variant>> out;
    if (!set) return out;
    for (; !set->IsEOF(); set->MoveNext()) {
      std::vector<Variant> row;
      for (int i = 0; i < set->FieldCount(); ++i) row.push_back(set->Value(i));
      out.push_back(row);
    }
    set->Close();
    return out;
  }

  // The one value of a one-row, one-column query.
  Variant scalar(std::string sql, std::vector<Variant> params = {}) {
    auto r = query(std::move(sql), std::move(params));
    EXPECT_EQ(r.size(), 1u);
    return r.empty() || r[0].empty() ? Variant() : r[0][0];
  }

  long count(const std::string& table, const std::string& where = "1 = 1") {
    return scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where).to_long();
  }

  // The labels of the error reports written since the last call, in order.
  std::vector<std::string> reports() {
    std::vector<std::string> labels;
    for (const auto& e : log_->take()) {
      auto b = e.text.find("Rotina: ");
      auto end = e.text.find("\r\n", b);
      labels.push_back(b == std::string::npos ? e.text : e.text.substr(b + 8, end - b - 8));
    }
    return labels;
  }

  bool ready() const { return ready_ && !HasFatalFailure(); }

  bool ready_ = false;
  std::filesystem::path dir_;
  std::shared_ptr<host::MemorySink> log_ = std::make_shared<host::MemorySink>();
  std::shared_ptr<host::EventSink> previous_sink_;
  Ref<CConn> db_;    // the fixture's own connection
  Ref<CBase> base_;  // the object under test
  Ref<CConn> conn_;  // base_'s oConn
};

}  // namespace tessela::testing
