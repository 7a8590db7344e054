// The fixture of the record tests: a CBase whose oConn is open on a fresh database of the
// provider under test with the schema loaded, the event log in memory and the clock fixed.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/date.h"
#include "host/event_log.h"
#include "records/cbase.h"
#include "recordset/schema.h"
#include "support/provider_context.h"

namespace tessela::testing {

class RecordTest : public ::testing::TestWithParam<ProviderContext> {
 protected:
  static constexpr Date kNow{2004, 3, 5, 13, 45, 7};

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "tessela-records-" + std::to_string(getpid()) + "-" +
                       info->test_suite_name() + "-" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    previous_sink_ = host::event_sink();
    host::set_event_sink(log_);
    clock::fix(kNow);

    base_ = make<CBase>();
    base_->IsWeb = false;
    base_->oConn->IsWeb = false;
    base_->oConn->ConfigureConn(false, GetParam().connection_string(dir_));
    ASSERT_TRUE(base_->oConn->OpenConn()) << base_->oConn->LastError;
    rs::create_schema(*base_->oConn->conex);
    log_->take();
  }

  void TearDown() override {
    base_.reset();
    clock::fix(std::nullopt);
    host::set_event_sink(previous_sink_);
    std::filesystem::remove_all(dir_);
  }

  // Runs a statement of the test's own on the connection, untranslated.
  void exec(const std::string& sql) { base_->oConn->conex->Execute(sql); }

  // The rows of a query, each a list of its column values.
  std::vector<std::vector<Variant>> rows(const std::string& sql) {
    auto cmd = make<rs::Command>();
    cmd->ActiveConnection = base_->oConn->conex;
    cmd->SetCommandText(sql);
    auto set = make<rs::Recordset>();
    set->Open(cmd, rs::adOpenStatic, rs::adLockReadOnly);
    std::vector<std::vector<Variant>> out;
    for (; !set->IsEOF(); set->MoveNext()) {
      std::vector<Variant> row;
      for (int i = 0; i < set->FieldCount(); ++i) row.push_back(set->Value(i));
      out.push_back(std::move(row));
    }
    set->Close();
    return out;
  }

  // The first column of the first row; Empty when there is no row.
  Variant scalar(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? Variant() : r[0][0];
  }

  long count(const std::string& from_where) {
    return scalar("SELECT COUNT(*) FROM " + from_where).to_long();
  }

  // The texts of the event-log entries of one type written so far.
  std::vector<std::string> entries(host::EventType type) {
    std::vector<std::string> out;
    for (const auto& e : log_->entries())
      if (e.type == type) out.push_back(e.text);
    return out;
  }
  std::vector<std::string> errors() { return entries(host::EventType::Error); }
  std::vector<std::string> information() { return entries(host::EventType::Information); }

  // Makes the oid allocation fail from now on (the SQLite schema keeps the procedure's
  // statement in a table).
  void break_oid_allocation() { exec("DELETE FROM tessela_procedures WHERE name = 'atualoid'"); }

  // Makes the database refuse new rows of `table` for which `condition` (over NEW) holds.
  void refuse_inserts(const std::string& table, const std::string& condition) {
    exec("CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table + " WHEN " + condition +
         " BEGIN SELECT RAISE(ABORT, 'recusado'); END");
  }

  std::filesystem::path dir_;
  std::shared_ptr<host::MemorySink> log_ = std::make_shared<host::MemorySink>();
  std::shared_ptr<host::EventSink> previous_sink_;
  Ref<CBase> base_;
};

// The routine label an error report names, as "Rotina: <label>" in its text.
inline bool reports(const std::string& report, const std::string& label) {
  return report.find("Rotina: " + label + "\r\n") != std::string::npos;
}

}  // namespace tessela::testing
