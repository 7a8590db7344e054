// A provider connection written once for every database: a Transport moves statements and
// rows, the connection's Dbms answers what differs, and this class does the rest the same
// way everywhere: the dialect rewrite, compiled statements kept per text, values converted to
// their columns' types where the database stores anything anywhere, the statement trace,
// tables' shapes and keys, the SQL of row writes, stored procedures (native or emulated), and
// the pool's reset.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "recordset/dialects/binder.h"
#include "recordset/dialects/translate.h"
#include "recordset/providers/provider.h"
#include "recordset/transport.h"

namespace tessela::rs {

class SqlConnection final : public ProviderConnection {
 public:
  // Sends the database's session set-up and the command time-out; fails as the transport does,
  // the connection string (masked) named.
  SqlConnection(std::unique_ptr<Transport> transport, const ConnectionSettings& settings);
  ~SqlConnection() override;

  std::string engine() const override { return dbms_.name(); }
  bool text_keeps_nul() const override { return transport_->keeps_nul(); }
  void set_command_timeout(int seconds) override;
  long execute(std::string_view text, std::span<const Variant> params, bool native) override;
  void query(std::string_view text, std::span<const Variant> params, const QueryOptions& options,
             ResultSet& out) override;
  void query_sets(std::string_view text, std::span<const Variant> params, int max_rows,
                  std::vector<ResultSet>& out) override;
  void describe_table(std::string_view table, ResultSet& out) override;
  void read_table(std::string_view table, int max_rows, ResultSet& out) override;
  std::int64_t insert_row(const RowInsert& row) override;
  bool update_row(const RowChange& change) override;
  bool delete_row(const RowChange& change) override;
  bool read_row(const RowKey& key, std::span<const ColumnInfo> columns, std::int64_t rowid,
                ResultSet& row) override;
  void call_procedure(std::string_view name, std::span<const Ref<Parameter>> params) override;
  void begin_operation() override;
  void end_operation() override {
    if (--calls_ == 0) transport_->release_read();
  }
  bool recycle() override;
  bool alive() override;

 protected:
  TransactionTexts transaction_texts() const override { return dbms_.transaction_texts(); }

 private:
  // A text ready to run, kept by the text the database compiles (numbers the rewrite lifts out
  // of a caller's text are bound at each run: texts that differ in them share one plan).
  struct Plan {
    std::unique_ptr<TransportStatement> statement;
    std::size_t markers = 0;     // once known: a batch compiles its later statements only as
    bool markers_known = false;  // it reaches them, so they may use what earlier ones create
    // Where the database stores anything anywhere: per marker, the column it stores into.
    std::vector<ColumnInfo> marker_columns;
    bool marker_columns_known = false;
    std::uint64_t generation = 0;  // of the catalog the text was rewritten with
  };
  // Plans by text, the least recently used dropped past a bound.
  class Plans {
   public:
    Plan* find(std::string_view text);
    Plan& add(std::string text, Plan plan);
    void clear();
    void forget_marker_columns();
    // Moves whenever a plan is dropped: a plan found before serves while it has not moved.
    std::uint64_t epoch() const { return epoch_; }

   private:
    std::uint64_t epoch_ = 0;
    struct Entry {
      std::string text;
      Plan plan;
    };
    std::list<Entry> lru_;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  };
  // A table as statements name it, and the key that finds its rows again.
  struct Table {
    std::string target;               // quoted (schema-qualified when known)
    std::vector<std::string> key;     // primary-key columns, in key order
    std::vector<ColumnInfo> columns;  // name, type and width, where table_columns_query reads them
  };
  struct Shape {  // a whole table as OpenTable reads it
    std::vector<ColumnInfo> columns;
    std::string table, select;
    bool keyed = false;
  };
  // What one run of a plan reads: the rows of its first result with columns (null: none
  // wanted) and, with `origins`, where their columns come from; or, with `sets`, the rows of
  // every result with columns.
  struct Reading {
    ResultSet* rows = nullptr;
    int max_rows = 0;
    std::vector<ColumnOrigin>* origins = nullptr;
    bool quiet = false;
    std::vector<ResultSet>* sets = nullptr;  // every result with columns, each a set of its own  //
                                             // a look at the catalog or the session: not traced
  };
  // One call of the connection's user, however many the layer nests inside it: what is known
  // of tables is looked at against the schema's version once per such call, when first used.
  class Call {
   public:
    explicit Call(SqlConnection& c);
    ~Call() { c_.end_operation(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    SqlConnection& c_;
  };

  // The declared types of tables' columns, read once per table as the dialect's rewrite asks
  // for them, forgotten with the rest of what is known of tables.
  class ColumnTypes final : public dialect::Catalog {
   public:
    explicit ColumnTypes(SqlConnection& c) : c_(c) { forget(); }
    const std::vector<Column>* columns(std::string_view name) override;
    std::uint64_t generation() override;
    void forget();

   private:
    SqlConnection& c_;
    std::uint64_t generation_ = 0;
    std::unordered_map<std::string, std::vector<Column>> tables_;  // by upper-case name
  };

  // A native plan a text the layer keeps was found at, so that it is not looked up again.
  struct KeptPlan {
    Plan* plan = nullptr;
    std::uint64_t epoch = 0;
  };
  Plan& kept_plan(const std::string& sql, KeptPlan& kept);
  // The plan of a text: `native` texts run as written, the others rewritten by the Dbms, with
  // `lifted` the numbers that the rewrite takes out of the text.
  Plan& plan(std::string_view text, bool native, std::vector<dialect::Lifted>* lifted = nullptr);
  // The plan of a caller's text and the numbers lifted out of it; none where the caller's own
  // markers have no values (the text then fails as it did when written).
  Plan& caller_plan(std::string_view text, bool native, std::span<const Variant> params,
                    std::vector<dialect::Lifted>& lifted);
  static std::size_t markers(Plan& p);
  // Runs a plan with `binds`, traced; the rows it changed.
  long run(Plan& p, std::span<const Bind> binds, const Reading& reading);
  // Runs a text the layer writes itself, in the database's own dialect, values as given.
  long run_own(const std::string& sql, std::span<const Bind> binds, const Reading& reading);
  long run_own(const std::string& sql, std::span<const Bind> binds);
  void run_own(const std::string& sql);
  // A caller's values bound to a plan's markers, among the lifted numbers: converted to their
  // columns' types where the database does not (into `converted`) and checked against their
  // widths; the lifted numbers bound as the literals they were.
  std::vector<Bind> bind_values(Plan& p, std::span<const Variant> params,
                                std::span<const dialect::Lifted> lifted,
                                std::vector<Variant>& converted);
  const std::vector<ColumnInfo>& marker_columns(Plan& p);
  // The session's state no reset clears (Transport::session_probe), as one text.
  std::string read_probe();
  void send_setup(bool after_reset);

  const Table& table(const std::string& schema, const std::string& name);
  const Shape& shape(std::string_view name);
  // How statements name a table a set reads (ResultSet::table), and its one key column.
  std::string target(std::string_view table) const;
  std::string_view single_key(std::string_view table) const;
  // Forgets what is known of tables after a text that may change the schema.
  void forget_tables_if_changed(std::string_view text);
  void forget_tables();
  // Reads the schema's version; what is known of tables is forgotten when it moved.
  void check_schema_version();
  // Before what is known of tables is used: the schema's version looked at, once a call.
  void know_schema();

  // One statement of an emulated procedure's body, in the database's dialect, its markers
  // named (the parameter each takes, without its @).
  struct BodyPart {
    std::string sql;
    std::vector<std::string> names;
    KeptPlan plan;
  };
  // The INSERT of a row write, for the table as statements name it (`target`).
  const std::string& insert_text(const RowInsert& w, std::string target);
  // The key and optimistic guard of a row write: " WHERE ..." and its values, appended.
  std::string guarded_where(const RowChange& change, std::vector<Bind>& binds) const;
  std::vector<BodyPart>& body_parts(std::string_view name, const std::string& body);
  // An emulated procedure's body, read inside its transaction; empty when there is none.
  std::string procedure_body(std::string_view name);
  std::string read_procedure_body(std::string_view name);
  void call_native_procedure(std::string_view name, std::span<const Ref<Parameter>> params);
  void emulate_procedure(std::string_view name, std::span<const Ref<Parameter>> params);

  std::unique_ptr<Transport> transport_;
  const Dbms& dbms_;
  std::uint64_t id_;  // the trace's number of this connection
  int timeout_ = 0;
  int calls_ = 0;
  bool schema_known_ = false;  // within the call under way
  std::string probe_;          // read_probe() once set up
  std::int64_t schema_version_ = -1;
  ResultSet scratch_;         // the rows of the layer's own looks, its memory kept
  ResultSet procedure_rows_;  // the rows of an emulated procedure's statement, the same
  std::unordered_map<std::string, std::vector<BodyPart>> bodies_;  // by body text
  // The bodies read by procedure name, while the versions they were read at hold.
  std::unordered_map<std::string, std::string> kept_bodies_;
  std::int64_t bodies_version_ = -1;
  bool bodies_versioned_ = true;  // until the database shows it does not number them
  struct InsertText {             // the last row write's INSERT, for the table and columns it names
    std::string target, sql;
    std::vector<std::string> columns;
    KeptPlan plan;
  } insert_text_;
  Plans rewritten_, native_;
  ColumnTypes column_types_{*this};
  std::unordered_map<std::string, Table> tables_;   // by "schema.name" as the catalog gives it
  std::unordered_map<std::string, Table> written_;  // by ResultSet::table
  std::unordered_map<std::string, Shape> shapes_;   // by upper-case name as written
};

// A version number as read (a driver may give it as its text); -1 when it is neither.
std::int64_t version_number(const ResultSet& r, const Cell& c);

template <class T>
std::unique_ptr<ProviderConnection> open_over(const ConnectionSettings& settings) {
  return std::make_unique<SqlConnection>(std::make_unique<T>(settings), settings);
}

}  // namespace tessela::rs
