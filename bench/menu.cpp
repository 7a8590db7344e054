// Montar_Menu over a tree of 2,000 options four levels deep, with a user set and object lists
// on a third of the options, against the same number of raw single-row SELECTs on the same
// connection. The builder's cost beyond its queries is the ratio of the two.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/event_log.h"
#include "host/intrinsics.h"
#include "menu/menu.h"
#include "recordset/schema.h"

namespace {

using namespace tessela;

constexpr int kMenu = 1, kUser = 1000, kGroups = 2, kLists = 60;
constexpr int kFanOut[] = {8, 5, 6};  // levels 1 to 3; level 4 takes the rest of the 2,000
constexpr int kOptions = 2000;

struct Option {
  int id, parent;
  bool listed;
  int list;
  bool first_of_level;
};

// Who holds the permission row on list n: the user (1), a group (2), item 1 (3), nobody (0).
int holder(int list) { return list % 4; }

// Queries one access check runs: the user lookup, the subjects, and one permission query per
// subject until one has a row (the user's item, the groups, item 1).
int check_cost(int list) {
  switch (holder(list)) {
    case 1: return 2 + 1;
    case 2: return 2 + 2;  // after the user's item, the first group holds it
    default: return 2 + 1 + kGroups + 1;
  }
}

class Fixture {
 public:
  Fixture() {
    dir_ = std::filesystem::temp_directory_path() / ("tessela-bench-menu-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    host::set_event_sink(log_);
    menu_ = make<Menu>();
    menu_->IsWeb = false;
    menu_->oConn->IsWeb = false;
    menu_->oConn->ConfigureConn(false, "Provider=SQLite;Data Source=" + (dir_ / "m.db").string());
    if (!menu_->oConn->OpenConn()) throw std::runtime_error(menu_->oConn->LastError);
    conn_ = menu_->oConn->conex;
    rs::create_schema(*conn_);
    build_tree();
    menu_->OIDFuncionario = kUser;
  }
  ~Fixture() {
    menu_.reset();
    conn_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs the builder into a fresh page; returns the page text.
  std::string build() {
    host::PageRequest page(nullptr, nullptr, {});
    menu_->set_response(page.response());
    menu_->Montar_Menu(kMenu, 1);
    menu_->set_response(nullptr);
    return page.End();
  }

  // The same number of single-row SELECTs as the builder runs, each with the text of one
  // option in turn (too many texts for the connection's statement cache), or all with one
  // text (always cached).
  void raw_selects(bool one_text) {
    for (int i = 0; i < queries_; ++i) {
      auto cmd = make<rs::Command>();
      cmd->ActiveConnection = conn_;
      cmd->SetCommandText("select id, Nome from VX_Menu where id = " +
                          std::to_string(options_[one_text ? 0 : i % options_.size()].id));
      auto set = make<rs::Recordset>();
      set->Open(cmd, rs::adOpenStatic, rs::adLockReadOnly);
      benchmark::DoNotOptimize(set->Value(1));
      set->Close();
    }
  }

  int queries() const { return queries_; }
  std::size_t errors() { return log_->take().size(); }

 private:
  void exec(const std::string& sql) { conn_->Execute(sql); }

  void build_tree() {
    exec("begin");
    exec("insert into usuario (OID, LOGIN) values (1000, 'ana')");
    exec("insert into item (OID, CID, NOME) values (1000, 1, 'ana')");
    for (int g = 0; g < kGroups; ++g) {
      std::string oid = std::to_string(2000 + g);
      exec("insert into item (OID, CID, NOME) values (" + oid + ", 1, 'grupo')");
      exec("insert into agrupamento (OID, RPAPEL, RGRUPO, RITEM) values (" +
           std::to_string(3000 + g) + ", 1, " + oid + ", 1000)");
    }
    for (int list = 1; list <= kLists; ++list) {
      int h = holder(list);
      if (h == 0) continue;
      // A group's row goes on every group, so that whichever comes first holds it.
      std::vector<int> subjects;
      if (h == 2) {
        for (int g = 0; g < kGroups; ++g) subjects.push_back(2000 + g);
      } else {
        subjects.push_back(h == 1 ? kUser : 1);
      }
      for (int subject : subjects)
        exec("insert into permissao (RUSUARIO, RESCOPO, ACESSO) values (" +
             std::to_string(subject) + ", " + std::to_string(list) + ", 1)");
    }
    // Breadth first: each level's options spread over the options of the level above.
    std::vector<int> parents{kMenu};
    int next_id = 100;
    for (int depth = 0; depth < 4; ++depth) {
      int count = depth < 3 ? static_cast<int>(parents.size()) * kFanOut[depth]
                            : kOptions - static_cast<int>(options_.size());
      std::vector<int> made;
      std::vector<int> place(parents.size(), 0);
      for (int k = 0; k < count; ++k) {
        std::size_t p = static_cast<std::size_t>(k) % parents.size();
        int id = next_id++;
        bool listed = id % 3 == 0;
        int list = 1 + id % kLists;
        ++place[p];
        exec("insert into VX_Menu (id, Nome, Link, rEscopo, rListadeObjetos, Ordem) values (" +
             std::to_string(id) + ", 'Opção " + std::to_string(id) + "', 'pagina.asp?id=" +
             std::to_string(id) + "', " + std::to_string(parents[p]) + ", " +
             (listed ? std::to_string(list) : "NULL") + ", " + std::to_string(place[p]) + ")");
        options_.push_back({id, parents[p], listed, list, place[p] == 1});
        made.push_back(id);
      }
      parents = made;
    }
    exec("commit");
    // Every option is allowed: the menu query, then per option its sub-option query, the
    // query of its own sub-menu, and the access checks (two for the first of a level, three
    // for the others) when it has a list.
    queries_ = 1;
    for (const Option& o : options_)
      queries_ += 2 + (o.listed ? (o.first_of_level ? 2 : 3) * check_cost(o.list) : 0);
  }

  std::filesystem::path dir_;
  std::shared_ptr<host::MemorySink> log_ = std::make_shared<host::MemorySink>();
  Ref<Menu> menu_;
  Ref<rs::Connection> conn_;
  std::vector<Option> options_;
  int queries_ = 0;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Each iteration runs the builder, then the raw SELECTs with their own texts, then with one
// text; the iteration time is the builder's. ratio is builder time over the time of the SELECTs
// with their own texts (as the builder's texts are), ratio_cached over that of the cached one.
void BM_MontarMenuOverRawSelects(benchmark::State& st) {
  Fixture& f = fixture();
  const std::size_t entries = [&] {
    std::string page = f.build();
    std::size_t n = 0;
    for (std::size_t at = page.find(",1,0,"); at != std::string::npos; at = page.find(",1,0,", at + 1)) ++n;
    return n;
  }();
  if (entries != kOptions || f.errors() != 0) {
    st.SkipWithError("the builder did not write the whole tree");
    return;
  }
  double builder = 0, selects = 0, cached = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f.build());
    auto t1 = std::chrono::steady_clock::now();
    f.raw_selects(false);
    auto t2 = std::chrono::steady_clock::now();
    f.raw_selects(true);
    auto t3 = std::chrono::steady_clock::now();
    builder += seconds(t1 - t0);
    selects += seconds(t2 - t1);
    cached += seconds(t3 - t2);
    st.SetIterationTime(seconds(t1 - t0));
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["queries"] = f.queries();
  st.counters["selects_ms"] = 1000 * selects / n;
  st.counters["cached_ms"] = 1000 * cached / n;
  st.counters["ratio"] = builder / selects;
  st.counters["ratio_cached"] = builder / cached;
}

BENCHMARK(BM_MontarMenuOverRawSelects)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
