// The SQLite provider's connection: one database file (or :memory:) in WAL mode, foreign
// keys on, statements in the SQL Server dialect rewritten (dialect.h) and kept compiled per
// text. The command time-out bounds each call (lock waits included); 0 waits without limit.
#pragma once
#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "recordset/providers/provider.h"
#include "recordset/providers/sqlite/statement.h"

namespace tessela::rs::sqlite {

class Session final : public ProviderConnection {
 public:
  // Opens (creating the file when missing) the database `Data Source=` names.
  explicit Session(const ConnectionSettings& settings);
  ~Session() override;

  std::string engine() const override { return "sqlite"; }
  void set_command_timeout(int seconds) override;
  long execute(std::string_view text, std::span<const Variant> params, bool native) override;
  void query(std::string_view text, std::span<const Variant> params, const QueryOptions& options,
             ResultSet& out) override;
  void query_sets(std::string_view text, std::span<const Variant> params, int max_rows,
                  std::vector<ResultSet>& out) override;
  void describe_table(std::string_view table, ResultSet& out) override;
  void read_table(std::string_view table, int max_rows, ResultSet& out) override;
  std::int64_t insert_row(const RowWrite& w) override;
  bool update_row(const RowWrite& w) override;
  bool delete_row(const RowWrite& w) override;
  bool read_row(const RowWrite& w, std::int64_t rowid, ResultSet& row) override;
  void call_procedure(std::string_view name, std::span<const Ref<Parameter>> params) override;

 protected:
  TransactionTexts transaction_texts() const override;

 private:
  // Compiled statements by text, the least recently used dropped past a bound.
  class Cache {
   public:
    Prepared& get(sqlite3* db, std::string_view text, bool rewrite);
    void clear();
    void forget_marker_columns();

   private:
    struct Entry {
      std::string text;
      std::unique_ptr<Prepared> prepared;
    };
    std::list<Entry> lru_;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  };
  struct Shape {  // a whole table as OpenTable reads it
    std::vector<ColumnInfo> columns;
    std::string table, select;
    bool keyed = false;
  };
  // One call under the command time-out: the first of nested calls sets the deadline.
  class Call {
   public:
    explicit Call(Session& s) : s_(s) {
      if (s_.calls_++ > 0) return;
      if (s_.timeout_ > 0)
        s_.deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(s_.timeout_);
      try {
        s_.forget_schema_if_changed();
      } catch (...) {
        --s_.calls_;
        throw;
      }
    }
    ~Call() { --s_.calls_; }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    Session& s_;
  };

  struct TableInfo {
    std::vector<std::string> key;     // primary key, in key order
    std::vector<ColumnInfo> columns;  // in table order: name, type and width
  };
  const TableInfo& table_info(const std::string& table);
  const std::vector<ColumnInfo>& marker_columns(Prepared& p, std::size_t part, sqlite3_stmt* st);
  void bind_part(Prepared& p, std::size_t part, sqlite3_stmt* st, std::span<const Variant> params,
                 std::size_t& next, std::vector<Variant>& converted);
  const Shape& shape(std::string_view table);
  void run(sqlite3_stmt* st);
  // Runs one part of a text that gives no rows: the rows it changed; the schema looked at
  // again after a write.
  long run_part(sqlite3_stmt* st);
  // Runs `body`, which gives the rows it changed or read, and writes the statement trace's
  // entry (recordset/trace.h) for `text` when the trace is on; `text` is read once `body`
  // ends, so that the body may point it at the text as rewritten.
  template <class Body>
  long traced(const std::string_view& text, std::span<const Variant> params, Body&& body);
  void run_native(std::string_view text);
  // What is known of tables (shapes, keys, the columns markers store into) holds while the
  // schema stays as it was, whoever changes it: SQLite counts every change in schema_version.
  void forget_schema_if_changed();
  static int on_progress(void* self);

  sqlite3* db_ = nullptr;
  std::uint64_t id_;  // the trace's number of this connection
  int timeout_ = 0;
  int calls_ = 0;
  std::int64_t schema_version_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  Cache translated_, native_;
  std::unordered_map<std::string, Shape> shapes_;      // by upper-case name
  std::unordered_map<std::string, TableInfo> tables_;  // by table name
};

}  // namespace tessela::rs::sqlite
