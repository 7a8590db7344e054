// The fixture of the Menu tests: a database made from the schema in a fresh folder on the
// provider under test, a Menu whose oConn is open on it, a page request being served, the
// event log in memory and the clock fixed. Rows are set up and read back through a second
// connection, so the Menu's LastSQL shows only what the member under test ran.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conn/cconn.h"
#include "core/date.h"
#include "host/event_log.h"
#include "host/intrinsics.h"
#include "menu/menu.h"
#include "recordset/providers/provider.h"
#include "recordset/schema.h"
#include "support/provider_context.h"

namespace tessela::testing {

class MenuTest : public ::testing::TestWithParam<ProviderContext> {
 protected:
  void SetUp() override {
    if (!provider_ready(GetParam())) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "tessela-menu-" + std::to_string(getpid()) + "-" +
                       info->test_suite_name() + "-" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    cs_ = GetParam().connection_string(dir_);
    previous_sink_ = host::event_sink();
    host::set_event_sink(log_);
    clock::fix(Date{2004, 3, 5, 13, 45, 7});

    db_ = open();
    rs::create_schema(*db_->conex);
    menu_ = make<Menu>();
    menu_->IsWeb = false;
    menu_->oConn = open();
    page_ = std::make_unique<host::PageRequest>(nullptr, nullptr, host::ValueList{});
    log_->take();
  }

  void TearDown() override {
    if (!previous_sink_) return;  // skipped before SetUp changed anything
    menu_.reset();
    db_.reset();
    page_.reset();
    clock::fix(std::nullopt);
    host::set_event_sink(previous_sink_);
    std::filesystem::remove_all(dir_);
  }

  Ref<CConn> open() {
    auto c = make<CConn>();
    c->IsWeb = false;
    c->ConfigureConn(false, cs_);
    EXPECT_TRUE(c->OpenConn()) << c->LastError;
    return c;
  }

  void exec(const std::string& sql, std::vector<Variant> params = {}) {
    db_->conex->Execute(sql, params);
  }

  // Stores an option as it stands, bypassing the store's ordering.
  void add(int id, const std::string& nome, std::optional<int> parent, std::optional<int> ordem,
           std::optional<int> list = std::nullopt, std::optional<std::string> link = std::nullopt) {
    auto value = [](const auto& o) { return o ? Variant(*o) : Variant::null(); };
    exec("insert into VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) values (?, ?, ?, ?, ?, ?)",
         {Variant(id), Variant(nome), value(link), value(parent), value(list),
          ordem ? Variant(static_cast<std::int16_t>(*ordem)) : Variant::null()});
    // An explicit id does not move a PostgreSQL identity (SQLite's AUTOINCREMENT follows the
    // highest id): moved here, so that options added later get higher ids on every engine.
    if (db_->conex->provider().engine() == "postgresql")
      db_->conex->execute_native("SELECT setval(pg_get_serial_sequence('vx_menu', 'id'), "
                                 "(SELECT max(id) FROM vx_menu))");
  }

  std::vector<std::vector<Variant>> rows(std::string sql) {
    auto set = db_->RunSQL(sql);
    EXPECT_TRUE(set) << db_->LastError;
    std::vector<std::vector<Variant>> out;
    for (; set && !set->IsEOF(); set->MoveNext()) {
      std::vector<Variant> row;
      for (int i = 0; i < set->FieldCount(); ++i) row.push_back(set->Value(i));
      out.push_back(row);
    }
    return out;
  }

  // The options of one level as "A=1 B=2 ...", by number then id; "X=NULL" for no number.
  std::string level(int parent) {
    std::string out;
    for (const auto& r : rows("select Nome, Ordem from VX_Menu where rEscopo = " +
                              std::to_string(parent) + " order by Ordem, id")) {
      if (!out.empty()) out += " ";
      out += r[0].text() + "=" + (r[1].is_null() ? "NULL" : std::to_string(r[1].to_long()));
    }
    return out;
  }

  long count(const std::string& where = "1 = 1") {
    return rows("select count(*) from VX_Menu where " + where)[0][0].to_long();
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

  // What the page has received so far.
  std::string page() const { return page_->response()->body(); }

  std::filesystem::path dir_;
  std::string cs_;
  std::shared_ptr<host::MemorySink> log_ = std::make_shared<host::MemorySink>();
  std::shared_ptr<host::EventSink> previous_sink_;
  Ref<CConn> db_;  // the fixture's own connection
  Ref<Menu> menu_;
  std::unique_ptr<host::PageRequest> page_;
};

using Labels = std::vector<std::string>;

}  // namespace tessela::testing
