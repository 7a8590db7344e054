#include "recordset/providers/odbc/transport.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <mutex>

#include "core/failure.h"
#include "recordset/connection_string.h"
#include "recordset/dialect_tokens.h"
#include "recordset/failures.h"
#include "recordset/recordset.h"
#include "recordset/sql_connection.h"

namespace tessela::rs::odbc {

namespace {
// One environment for the process (ODBC 3 behaviour); never freed.
SQLHENV environment() {
  static SQLHENV env = [] {
    SQLHENV e = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) return SQLHENV{};
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return e;
  }();
  if (!env) throw Failure(dberr::kOther, "O gerenciador de drivers ODBC não pôde ser iniciado");
  return env;
}

std::string info_text(SQLHDBC dbc, SQLUSMALLINT what) {
  char buf[256] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc, what, buf, sizeof buf, &length))) return {};
  return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buf - 1));
}

std::size_t count_markers(std::string_view sql) {
  std::size_t n = 0;
  dialect::Lexer lexer(sql);
  dialect::Token t;
  while (lexer.next(t)) n += t.is('?');
  return n;
}

// The statements of a text, each with its ';', where SQLite ends one (a trigger's body stays
// whole); a text of one statement is left as it is.
std::vector<std::string> statements_of(const std::string& sql) {
  std::vector<std::string> out;
  dialect::Lexer lexer(sql);
  dialect::Token t;
  std::size_t from = 0;
  bool words = false;  // the statement so far holds more than blanks and comments
  while (lexer.next(t)) {
    if (!t.significant()) continue;
    if (!t.is(';')) {
      words = true;
      continue;
    }
    const auto end = static_cast<std::size_t>(t.text.data() - sql.data()) + 1;
    std::string piece = sql.substr(from, end - from);
    if (!sqlite3_complete(piece.c_str())) continue;
    if (words) out.push_back(std::move(piece));
    from = end;
    words = false;
  }
  if (words) out.push_back(sql.substr(from));
  if (out.size() < 2) return {};
  return out;
}

// What psqlODBC sends right after it connects, and reads its answers by.
constexpr std::string_view kPsqlodbcSetup = "SET DateStyle = 'ISO';SET extra_float_digits = 2";
// psqlODBC keeps the current schema once it has asked for it, and describes a table by its
// name: a changed search path, or a temporary table hiding one of the path's tables, would
// outlive the reset in the driver.
constexpr std::string_view kPsqlodbcProbe =
    "SELECT current_setting('search_path'), EXISTS (SELECT 1 FROM pg_class t "
    "JOIN pg_class r ON r.relname = t.relname AND r.relnamespace <> t.relnamespace "
    "WHERE t.relnamespace = pg_my_temp_schema() AND r.relnamespace IN "
    "(SELECT oid FROM pg_namespace WHERE nspname = ANY (current_schemas(true))))";

VarType output_type(const Parameter& p) {
  VarType t = parameter_value_type(p.Type);
  return t == VarType::Any ? VarType::String : t;
}

// A text run with SQLExecDirect on the transport's reused handle.
class OdbcStatement final : public TransportStatement {
 public:
  OdbcStatement(OdbcTransport& t, std::string sql)
      : t_(t),
        sql_(std::move(sql)),
        markers_(count_markers(sql_)),
        parts_(t.one_statement_a_call() ? statements_of(sql_) : std::vector<std::string>()) {}

  const std::string& text() const override { return sql_; }
  std::size_t markers() override { return markers_; }
  void bind(std::span<const Bind> values) override { binds_.assign(values.begin(), values.end()); }
  void execute() override {
    st_ = &t_.begin();
    part_ = 0;
    next_bind_ = 0;
    guarded([&] { run(parts_.empty() ? sql_ : parts_[0]); });
  }
  bool next_result() override {
    if (!st_) return false;
    bool more = false;
    guarded([&] {
      // Asked after SQL_NO_DATA too: a write that matched nothing may be followed by more.
      if (st_->more_results()) {
        has_result_ = more = true;
      } else if (part_ + 1 < parts_.size()) {
        st_->reset();
        run(parts_[++part_]);
        more = true;
      } else {
        has_result_ = false;
      }
    });
    return more;
  }
  std::size_t columns() override {
    return has_result_ ? static_cast<std::size_t>(st_->column_count()) : 0;
  }
  void describe(std::vector<ColumnInfo>& out) override { st_->describe(out); }
  std::vector<ColumnOrigin> origins() override {
    std::size_t n = columns();
    std::string_view ask = t_.dbms().origins_query();
    if (ask.empty()) {
      std::vector<ColumnOrigin> out(n);
      for (std::size_t i = 0; i < n; ++i) {
        int c = static_cast<int>(i + 1);
        out[i].table = st_->attribute(c, SQL_DESC_BASE_TABLE_NAME);
        if (out[i].table.empty()) continue;
        out[i].column = st_->attribute(c, SQL_DESC_BASE_COLUMN_NAME);
        out[i].schema = st_->attribute(c, SQL_DESC_SCHEMA_NAME);
      }
      return out;
    }
    // The database describes the text itself, one "table\tcolumn" line a column.
    std::unique_ptr<Statement> side = t_.side_statement();
    const Variant text(sql_);
    side->bind(std::span<const Variant>(&text, 1));
    side->execute(std::string(ask));
    ResultSet r;
    side->describe(r.columns);
    std::string described;
    if (side->read_rows(r, 1) == 1 && r.cells[0].kind == Cell::kText)
      described = r.text(r.cells[0]);
    std::vector<ColumnOrigin> out;
    std::size_t at = 0;
    while (at < described.size()) {
      std::size_t end = described.find('\n', at);
      if (end == std::string::npos) end = described.size();
      std::string_view line(described.data() + at, end - at);
      at = end + 1;
      ColumnOrigin& o = out.emplace_back();
      std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos || tab == 0 || tab + 1 == line.size()) continue;
      o.table = std::string(line.substr(0, tab));
      o.column = std::string(line.substr(tab + 1));
    }
    return out;
  }
  std::size_t fetch(ResultSet& out, int max_rows) override {
    std::size_t rows = 0;
    guarded([&] { rows = st_->read_rows(out, max_rows); });
    return rows;
  }
  long affected() override { return has_result_ ? st_->row_count() : 0; }
  void close() override {
    if (!st_) return;
    st_ = nullptr;
    has_result_ = false;
    binds_.clear();
    t_.end();
  }

 private:
  // Binds the text's markers, from the next value not yet bound, and runs it.
  void run(const std::string& text) {
    const std::size_t n = parts_.empty() ? binds_.size() : count_markers(text);
    if (n > binds_.size() - next_bind_) throw marker_count_failure(next_bind_ + n, binds_.size());
    for (std::size_t i = 0; i < n; ++i) {
      const Bind& b = binds_[next_bind_ + i];
      const int marker = static_cast<int>(i + 1);
      if (b.value)
        st_->bind_input(marker, *b.value, n);
      else
        st_->bind_cell(marker, *b.cell, b.bytes, n);
    }
    next_bind_ += n;
    // SQL_NO_DATA: a searched write that matched nothing.
    has_result_ = st_->execute(text);
  }

  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (const Failure& e) {
      throw t_.failed(e);
    }
  }

  OdbcTransport& t_;
  std::string sql_;
  std::size_t markers_;
  std::vector<std::string> parts_;  // run one at a time; empty: the text runs whole
  std::size_t part_ = 0, next_bind_ = 0;
  std::vector<Bind> binds_;
  Statement* st_ = nullptr;
  bool has_result_ = false;
};
}  // namespace

OdbcTransport::OdbcTransport(const ConnectionSettings& settings) {
  env_ = environment();
  SQLHDBC dbc = nullptr;
  check(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc), SQL_HANDLE_ENV, env_, context_);
  dbc_ = dbc;
  try {
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(
                          static_cast<SQLULEN>(std::max(0, settings.connection_timeout))),
                      0);
    driver_ = driver_kind(settings.connection_string);
    std::string cs = driver_connection_string(
        settings, driver_, driver_ == DriverKind::Sqlite ? sqlite_extension_path() : std::string());
    // The socket is the one new socket to the server's port: connects to a server are made
    // one at a time, so that two of them never meet.
    const int port = server_port(cs, driver_);
    static std::mutex connecting;
    std::unique_lock one_at_a_time(connecting, std::defer_lock);
    std::vector<DriverSocket> before;
    if (port) {
      one_at_a_time.lock();
      before = DriverSocket::to_port(port);
    }
    // The output string is not asked for: psqlODBC repeats the password in it.
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                                    static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT);
    if (port) {
      socket_ = DriverSocket::created(before, DriverSocket::to_port(port));
      one_at_a_time.unlock();
    }
    check(rc, SQL_HANDLE_DBC, dbc, context_);
    timeout_ = std::max(0, settings.connection_timeout);  // the set-up is part of connecting
    std::string quote = info_text(dbc, SQL_IDENTIFIER_QUOTE_CHAR);
    dbms_ = dbms_named(info_text(dbc, SQL_DBMS_NAME),
                       quote.size() == 1 && quote[0] != ' ' ? quote[0] : '"');
    context_.dbms = dbms_.get();
    statement_ = std::make_unique<Statement>(dbc_, context_);
    if (driver_ == DriverKind::Sqlite) statement_->read_numbers_as_spelt(dbms_.get());
    // A driver that ignores the attribute reads it back as 0 (the SQLite driver does).
    SQLHSTMT h = statement_->handle();
    SQLULEN seen = 0;
    if (SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT,
                                     reinterpret_cast<SQLPOINTER>(SQLULEN{5}), 0)) &&
        SQL_SUCCEEDED(SQLGetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, &seen, 0, nullptr))) {
      driver_times_out_ = seen == 5;
    } else {
      driver_times_out_ = false;
    }
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{0}), 0);
    applied_timeout_ = 0;
    // What the driver and the string made it send at connect, sent again after a pooled
    // reset.
    if (driver_ == DriverKind::PostgreSql) connect_setup_.emplace_back(kPsqlodbcSetup);
    if (std::string c = connect_statements(settings.connection_string, driver_); !c.empty())
      connect_setup_.push_back(c);
    if (std::string_view probe = dbms_->functions_probe(); !probe.empty()) {
      try {
        run_simple(std::string(probe));
      } catch (const Failure& f) {
        throw Failure(dberr::kOther,
                      "O driver ODBC do SQLite não carregou as funções do dialeto (" +
                          sqlite_extension_path() + ", pela opção LoadExt): " + f.description());
      }
    }
  } catch (const Failure& f) {
    statement_.reset();
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbc_ = nullptr;
    throw Failure(
        f.number(),
        f.description() + " (conexão " + mask_connection_string(settings.connection_string) + ")",
        f.sqlstate(), f.native_error());
  }
}

OdbcTransport::~OdbcTransport() {
  statement_.reset();
  if (dbc_) {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
}

std::string_view OdbcTransport::session_probe() const {
  return driver_ == DriverKind::PostgreSql ? kPsqlodbcProbe : dbms_->session_probe();
}

std::unique_ptr<TransportStatement> OdbcTransport::prepare(std::string sql) {
  return std::make_unique<OdbcStatement>(*this, std::move(sql));
}

std::unique_ptr<Statement> OdbcTransport::side_statement() const {
  auto st = std::make_unique<Statement>(dbc_, context_);
  if (driver_ == DriverKind::Sqlite) st->read_numbers_as_spelt(dbms_.get());
  return st;
}

bool OdbcTransport::set_timeout(int seconds) {
  timeout_ = seconds < 0 ? 0 : seconds;
  return false;  // the query time-out reaches no lock wait of an engine inside the driver
}

Statement& OdbcTransport::begin() {
  if (lost_) throw lost_connection_failure();
  Statement& st = *statement_;
  if (applied_timeout_ != timeout_ && driver_times_out_) {
    st.check(SQLSetStmtAttr(st.handle(), SQL_ATTR_QUERY_TIMEOUT,
                            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout_)), 0));
    applied_timeout_ = timeout_;
  }
  // A driver that honours the time-out is given a second to end the statement itself (the
  // connection stays usable); past it the server is taken to have stopped answering.
  const bool by_socket = driver_times_out_ && socket_.known();
  watched_ = timeout_ > 0 && (!driver_times_out_ || by_socket);
  if (watched_) {
    std::chrono::milliseconds after =
        std::chrono::seconds(timeout_) + std::chrono::seconds(by_socket ? 1 : 0);
    watchdog_.arm(st.handle(), after, by_socket ? socket_ : DriverSocket{});
  }
  return st;
}

Failure OdbcTransport::failed(const Failure& f) {
  const bool fired = watched_ && watchdog_.disarm();
  watched_ = false;
  if (!fired) return f;
  if (driver_times_out_ && socket_.known()) lost_ = true;
  return Failure(dberr::kTimeout, "Tempo limite do comando esgotado (" + std::to_string(timeout_) +
                                      " s); o comando foi cancelado (" + f.description() + ")");
}

void OdbcTransport::end() {
  if (watched_ && watchdog_.disarm() && driver_times_out_ && socket_.known()) lost_ = true;
  watched_ = false;
  statement_->reset();
}

void OdbcTransport::run_simple(const std::string& sql) {
  OdbcStatement st(*this, sql);
  struct Closing {
    OdbcStatement& st;
    ~Closing() { st.close(); }
  } closing{st};
  st.execute();
  while (st.next_result()) {
  }
}

std::vector<std::string> OdbcTransport::primary_key(const std::string& schema,
                                                    const std::string& table) {
  Statement st(dbc_, context_);
  std::string s = schema;
  std::string n = table;
  SQLRETURN rc = SQLPrimaryKeys(
      st.handle(), nullptr, 0, s.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(s.data()),
      s.empty() ? 0 : SQL_NTS, reinterpret_cast<SQLCHAR*>(n.data()), SQL_NTS);
  st.check(rc);
  std::vector<std::pair<int, std::string>> key_columns;
  ResultSet r;
  st.describe(r.columns);
  if (r.columns.size() >= 5) {
    st.read_rows(r, 0);
    for (std::size_t row = 0; row < r.rows(); ++row) {
      const Cell& column = r.cells[row * r.columns.size() + 3];
      const Cell& seq = r.cells[row * r.columns.size() + 4];
      if (column.kind != Cell::kText) continue;
      key_columns.emplace_back(seq.kind == Cell::kInteger ? static_cast<int>(seq.integer) : 0,
                               std::string(r.text(column)));
    }
  }
  std::sort(key_columns.begin(), key_columns.end());
  std::vector<std::string> key;
  for (auto& [seq, column] : key_columns) key.push_back(std::move(column));
  return key;
}

void OdbcTransport::call(const std::string& sql, std::span<Parameter* const> order) {
  Statement& st = begin();
  try {
    for (std::size_t i = 0; i < order.size(); ++i) {
      Parameter& p = *order[i];
      int marker = static_cast<int>(i + 1);
      if (p.Direction == adParamInput) {
        st.bind_input(marker, p.Value, order.size());
      } else {
        // Outputs go in as input-output parameters: psqlODBC needs a value for a procedure's
        // INOUT argument.
        bool in = p.Direction != adParamReturnValue;
        st.bind_output(marker, p.Value, output_type(p), in, order.size());
      }
    }
    st.execute(sql);
    // psqlODBC echoes the outputs as a result set: closed here, the parameters stay.
    while (st.more_results()) {
    }
    for (std::size_t i = 0; i < order.size(); ++i)
      if (order[i]->Direction != adParamInput)
        order[i]->Value = st.output(static_cast<int>(i + 1), output_type(*order[i]));
  } catch (const Failure& f) {
    Failure out = failed(f);
    end();
    throw out;
  }
  end();
}

void OdbcTransport::cancel() {
  SQLCancel(statement_->handle());
}

bool OdbcTransport::reset() {
  if (lost_) return false;
  if (driver_ == DriverKind::Sqlite) {
    // The SQLite driver ignores SQLEndTran for a transaction a statement began.
    SQLHSTMT h = statement_->handle();
    SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>("ROLLBACK")), SQL_NTS);
    SQLFreeStmt(h, SQL_CLOSE);
    return true;
  }
  // psqlODBC follows the server's transaction state: this rolls back a BEGIN left open.
  return SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK));
}

void OdbcTransport::after_reset() {
  // A driver that sends the time-out to the server only when it changes (psqlODBC) still
  // believes in the one the reset undid: under two others it sends one for sure.
  if (!driver_times_out_) return;
  const int kept = timeout_;
  for (int t : {1, 0}) {
    timeout_ = t;
    run_simple(std::string(dbms_->ping()));
  }
  timeout_ = kept;
}

bool OdbcTransport::alive() {
  if (lost_) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  return !(SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
           dead == SQL_CD_TRUE);
}

namespace {
// `Provider=ODBC`, and every connection string that names no other provider (`Driver=...;`,
// `DSN=...;`).
const ProviderRegistrar kRegistrar("ODBC", open_over<OdbcTransport>);
}  // namespace

}  // namespace tessela::rs::odbc
