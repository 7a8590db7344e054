// Montar_Menu over a tree of 2,000 options four levels deep, with a user set and object lists
// on a third of the options, against a raw replay of the statements it issues. The statements
// are captured once at set-up, as SQLite runs them (sqlite3_trace_v2 on the builder's own
// connection, reached through an auto-extension), with the values bound to their markers
// written back into the text (the numbers the layer lifts out of its statements), and replayed
// on a raw connection to the same file, every row read to the end. The layer's own reads of the
// schema's version are left out: they are what the layer adds, not the builder's work.
//   replay_compiled_once: each distinct text prepared once beforehand;
//   replay_cache_128: prepared through a least-recently-used cache of the layer's size, as the
//   layer's SQLite provider keeps them;
//   replay_one_read: compiled once, and all run inside one read transaction, as the builder runs
//   its queries (each statement of the other replays takes and drops a read lock of its own).
#include "menu/menu.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench_dir.h"
#include "host/event_log.h"
#include "host/intrinsics.h"
#include "recordset/dialects/sqlite_functions.h"
#include "recordset/schema.h"

namespace {

using namespace tessela;

constexpr int kMenu = 1, kUser = 1000, kGroups = 2, kLists = 60;
constexpr int kFanOut[] = {8, 5, 6};  // levels 1 to 3; level 4 takes the rest of the 2,000
constexpr int kOptions = 2000;
constexpr std::size_t kLayerCache = 128;
constexpr std::string_view kLayersOwn =
    "PRAGMA schema_version";  // kCachedTexts of the SQLite provider's session

// The statement texts SQLite starts on the traced connection while `g_capturing` is set.
sqlite3* g_traced = nullptr;
bool g_capturing = false;
std::vector<std::string> g_captured;

int on_statement(unsigned, void*, void* p, void* x) {
  const char* text = static_cast<const char*>(x);
  // Statements of triggers come as "-- comments"; they run inside their statement.
  if (g_capturing && text && !(text[0] == '-' && text[1] == '-') &&
      std::string_view(text) != kLayersOwn) {
    auto* st = static_cast<sqlite3_stmt*>(p);
    char* expanded = sqlite3_expanded_sql(st);  // null: out of memory, checked after
    g_captured.emplace_back(expanded ? expanded : "");
    sqlite3_free(expanded);
  }
  return 0;
}

// Runs for each connection opened while registered: the builder's.
int trace_connection(sqlite3* db, char**, const void*) {
  g_traced = db;
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
  return SQLITE_OK;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
    throw std::runtime_error(sqlite3_errmsg(db));
}

// Steps a statement to its end reading every value as its type gives it, then resets it.
void run_to_end(sqlite3* db, sqlite3_stmt* st) {
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int i = 0, n = sqlite3_column_count(st); i < n; ++i) {
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER:
          benchmark::DoNotOptimize(sqlite3_column_int64(st, i));
          break;
        case SQLITE_FLOAT:
          benchmark::DoNotOptimize(sqlite3_column_double(st, i));
          break;
        case SQLITE_NULL:
          break;
        default:
          benchmark::DoNotOptimize(sqlite3_column_text(st, i));
          benchmark::DoNotOptimize(sqlite3_column_bytes(st, i));
      }
    }
  }
  check(rc, db);
  sqlite3_reset(st);
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& text) {
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v3(db, text.data(), static_cast<int>(text.size()),
                           SQLITE_PREPARE_PERSISTENT, &st, nullptr),
        db);
  return st;
}

// Prepared statements by text, the least recently used finalized past `bound`.
class Lru {
 public:
  Lru(sqlite3* db, std::size_t bound) : db_(db), bound_(bound) {}
  ~Lru() {
    for (auto& [text, st] : lru_) sqlite3_finalize(st);
  }
  sqlite3_stmt* get(const std::string& text) {
    if (auto it = index_.find(&text); it != index_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return it->second->second;
    }
    lru_.emplace_front(&text, prepare(db_, text));
    index_.emplace(&text, lru_.begin());
    if (lru_.size() > bound_) {
      sqlite3_finalize(lru_.back().second);
      index_.erase(lru_.back().first);
      lru_.pop_back();
    }
    return lru_.front().second;
  }

 private:
  sqlite3* db_;
  std::size_t bound_;
  std::list<std::pair<const std::string*, sqlite3_stmt*>> lru_;
  std::unordered_map<const std::string*,
                     std::list<std::pair<const std::string*, sqlite3_stmt*>>::iterator>
      index_;
};

struct Option {
  int id, parent;
  bool listed;
  int list;
  bool first_of_level;
};

// Who holds the permission row on list n: the user (1), a group (2), item 1 (3), nobody (0).
int holder(int list) {
  return list % 4;
}

// Queries one access check runs: the user lookup, the subjects, and one permission query per
// subject until one has a row (the user's item, the groups, item 1).
int check_cost(int list) {
  switch (holder(list)) {
    case 1:
      return 2 + 1;
    case 2:
      return 2 + 2;  // after the user's item, the first group holds it
    default:
      return 2 + 1 + kGroups + 1;
  }
}

class Fixture {
 public:
  Fixture() {
    const std::string path = bench::bench_file("m.db");
    host::set_event_sink(log_);
    menu_ = make<Menu>();
    menu_->IsWeb = false;
    menu_->oConn->IsWeb = false;
    menu_->oConn->ConfigureConn(false, "Provider=SQLite;Data Source=" + path);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
    bool opened = menu_->oConn->OpenConn();
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
    if (!opened) throw std::runtime_error(menu_->oConn->LastError);
    if (!g_traced) throw std::runtime_error("the builder's connection was not traced");
    conn_ = menu_->oConn->conex;
    rs::create_schema(*conn_);
    build_tree();
    menu_->OIDFuncionario = kUser;
    // The statements of one build, in order.
    g_capturing = true;
    page_ = build();
    g_capturing = false;
    for (const std::string& text : g_captured)
      if (text.empty()) throw std::runtime_error("a statement's text could not be expanded");
    statements_ = std::move(g_captured);
    check(
        sqlite3_open_v2(path.c_str(), &raw_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
        raw_);
    check(sqlite3_exec(raw_, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr), raw_);
    rs::sqlite::register_dialect_functions(raw_);  // the rewritten texts call them
    for (const std::string& text : statements_) {
      auto [it, fresh] = texts_.insert(text);
      sequence_.push_back(&*it);
      if (fresh) compiled_.emplace(&*it, prepare(raw_, text));
    }
  }
  ~Fixture() {
    for (auto& [text, st] : compiled_) sqlite3_finalize(st);
    sqlite3_close_v2(raw_);
    menu_.reset();
    conn_.reset();
  }

  // Runs the builder into a fresh page; returns the page text.
  std::string build() {
    host::PageRequest page(nullptr, nullptr, {});
    menu_->set_response(page.response());
    menu_->Montar_Menu(kMenu, 1);
    menu_->set_response(nullptr);
    return page.End();
  }

  void replay_compiled_once() {
    for (const std::string* text : sequence_) run_to_end(raw_, compiled_.at(text));
  }
  void replay_one_read() {
    check(sqlite3_exec(raw_, "BEGIN", nullptr, nullptr, nullptr), raw_);
    replay_compiled_once();
    check(sqlite3_exec(raw_, "COMMIT", nullptr, nullptr, nullptr), raw_);
  }
  void replay_cached(std::size_t bound) {
    Lru cache(raw_, bound);
    for (const std::string* text : sequence_) run_to_end(raw_, cache.get(*text));
  }

  const std::string& first_page() const { return page_; }
  std::size_t statements() const { return sequence_.size(); }
  std::size_t distinct_texts() const { return texts_.size(); }
  int queries() const { return queries_; }
  std::size_t errors() { return log_->take().size(); }

 private:
  void exec(const std::string& sql) { conn_->Execute(sql); }

  void build_tree() {
    conn_->BeginTrans();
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
             std::to_string(id) + ", 'Opção " + std::to_string(id) +
             "', 'pagina.asp?id=" + std::to_string(id) + "', " + std::to_string(parents[p]) + ", " +
             (listed ? std::to_string(list) : "NULL") + ", " + std::to_string(place[p]) + ")");
        options_.push_back({id, parents[p], listed, list, place[p] == 1});
        made.push_back(id);
      }
      parents = made;
    }
    conn_->CommitTrans();
    // Every option is allowed: the menu query, then per option its sub-option query, the
    // query of its own sub-menu, and the access checks (two for the first of a level, three
    // for the others) when it has a list.
    queries_ = 1;
    for (const Option& o : options_)
      queries_ += 2 + (o.listed ? (o.first_of_level ? 2 : 3) * check_cost(o.list) : 0);
  }

  std::shared_ptr<host::MemorySink> log_ = std::make_shared<host::MemorySink>();
  Ref<Menu> menu_;
  Ref<rs::Connection> conn_;
  std::vector<Option> options_;
  int queries_ = 0;
  std::string page_;
  std::vector<std::string> statements_;
  std::unordered_set<std::string> texts_;
  std::vector<const std::string*> sequence_;
  sqlite3* raw_ = nullptr;
  std::unordered_map<const std::string*, sqlite3_stmt*> compiled_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool whole_tree(Fixture& f) {
  const std::string& page = f.first_page();
  std::size_t n = 0;
  for (std::size_t at = page.find(",1,0,"); at != std::string::npos;
       at = page.find(",1,0,", at + 1))
    ++n;
  return n == kOptions && f.errors() == 0;
}

void counters(benchmark::State& st, Fixture& f) {
  st.counters["statements"] = static_cast<double>(f.statements());
  st.counters["distinct_texts"] = static_cast<double>(f.distinct_texts());
  st.counters["expected_queries"] = f.queries();
}

void BM_Montar_Menu(benchmark::State& st) {
  Fixture& f = fixture();
  if (!whole_tree(f)) {
    st.SkipWithError("the builder did not write the whole tree");
    return;
  }
  for (auto _ : st) benchmark::DoNotOptimize(f.build());
  counters(st, f);
}

void BM_Montar_Menu_replay_compiled_once(benchmark::State& st) {
  Fixture& f = fixture();
  for (auto _ : st) f.replay_compiled_once();
  counters(st, f);
}

void BM_Montar_Menu_replay_cache_128(benchmark::State& st) {
  Fixture& f = fixture();
  for (auto _ : st) f.replay_cached(kLayerCache);
  counters(st, f);
}

void BM_Montar_Menu_replay_one_read(benchmark::State& st) {
  Fixture& f = fixture();
  for (auto _ : st) f.replay_one_read();
  counters(st, f);
}

BENCHMARK(BM_Montar_Menu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Montar_Menu_replay_compiled_once)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Montar_Menu_replay_cache_128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Montar_Menu_replay_one_read)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
