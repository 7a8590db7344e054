/*
 * Runs statements over one ODBC connection on one reused statement handle. Reads and writes
 * translate their text to the database's dialect, then go through run_body, which sets the
 * time-out, arms the watchdog, binds, calls the given body, resets the handle and records the
 * trace. The handle is busy while a body runs, so look-ups that need it are made before or after.
 * Keys and shapes of tables stay in tables_ and shapes_ until a schema change is noticed. recycle
 * prepares a closed connection for its next holder by checking its probe and sending setup_ again.
 */
#include "recordset/providers/odbc/session.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <mutex>

#include "core/failure.h"
#include "core/text.h"
#include "recordset/connection_string.h"
#include "recordset/dialect_tokens.h"
#include "recordset/failures.h"
#include "recordset/providers/odbc/driver.h"
#include "recordset/providers/sqlite/statement.h"
#include "recordset/trace.h"

namespace tessela::rs::odbc {

namespace {
using Kind = Engine::Kind;

// One environment for the process (ODBC 3 behaviour); never freed.
SQLHENV environment() {
  // Initialised once, even with several threads arriving together. A failed allocation is kept as
  // null, so later calls throw as well instead of trying again.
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
  // SQLGetInfo reports the full length even when it had to cut the text, so the length is capped
  // at 255, what buf can hold beside its terminating zero.
  return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buf - 1));
}

// Counts with the dialect's lexer, so that only a ? that is a token of its own is a marker.
std::size_t count_markers(std::string_view sql) {
  std::size_t n = 0;
  dialect::Lexer lexer(sql);
  dialect::Token t;
  while (lexer.next(t)) n += t.is('?');
  return n;
}

// A table name as written, when the database may read it without quotes (and fold its case
// as it does for every statement of the system).
bool plain_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || u >= 0x80 || c == '_' || c == '.' || c == '#' || c == '$'))
      return false;
  }
  // A leading digit needs quotes: 1st_quarter would be read as a number followed by a name.
  return !std::isdigit(static_cast<unsigned char>(name.front()));
}

}  // namespace

// Connects, learns the engine and what the driver can do, runs the set-up and reads the probe.
// After a Failure the handler has to free the connection itself, because the destructor does not
// run for an object whose constructor threw.
Session::Session(const ConnectionSettings& settings) : id_(trace::next_connection_id()) {
  env_ = environment();
  SQLHDBC dbc = nullptr;
  check(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc), SQL_HANDLE_ENV, env_, context_);
  dbc_ = dbc;
  try {
    // Has to be set before the connection is made. A negative value becomes 0, which ODBC takes as
    // no limit.
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(
                          static_cast<SQLULEN>(std::max(0, settings.connection_timeout))),
                      0);
    DriverKind kind = driver_kind(settings.connection_string);
    std::string cs = driver_connection_string(
        settings, kind, kind == DriverKind::Sqlite ? sqlite_extension_path() : std::string());
    // The socket is the one new socket to the server's port: connects to a server are made
    // one at a time, so that two of them never meet.
    const int port = server_port(cs, kind);
    // Shared by all sessions of the process and held from the first listing of sockets to the
    // second. A port of 0, given for drivers other than psqlODBC or for a Port outside 1 to 65535,
    // skips both listings and the lock.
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
    // The second listing is made before the lock is released; otherwise another session's new
    // socket could be in it too. The connect's result is checked after that, so a failed connect
    // does not hold up the others meanwhile.
    if (port) {
      socket_ = DriverSocket::created(before, DriverSocket::to_port(port));
      one_at_a_time.unlock();
    }
    check(rc, SQL_HANDLE_DBC, dbc, context_);
    timeout_ = std::max(0, settings.connection_timeout);  // the set-up below is part of connecting
    engine_ = Engine::from_dbms_name(info_text(dbc, SQL_DBMS_NAME));
    std::string quote = info_text(dbc, SQL_IDENTIFIER_QUOTE_CHAR);
    // ODBC answers with a blank when the database has no quoted names; quote_char_ then keeps its
    // initial value.
    if (quote.size() == 1 && quote[0] != ' ') quote_char_ = quote[0];
    context_.sqlite = engine_.kind() == Kind::Sqlite;
    statement_ = std::make_unique<Statement>(dbc_, context_);
    // A driver that ignores the attribute reads it back as 0 (the SQLite driver does).
    SQLHSTMT h = statement_->handle();
    SQLULEN seen = 0;
    // Five seconds is only a test value: a driver that reads it back is trusted to end statements
    // itself. The attribute then returns to 0 and applied_timeout_ says so, which makes run_body
    // set it once a statement needs another value.
    if (SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT,
                                     reinterpret_cast<SQLPOINTER>(SQLULEN{5}), 0)) &&
        SQL_SUCCEEDED(SQLGetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, &seen, 0, nullptr))) {
      driver_times_out_ = seen == 5;
    } else {
      driver_times_out_ = false;
    }
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{0}), 0);
    applied_timeout_ = 0;
    // What a pooled connection sends again after its reset: the driver's own settings and the
    // string's, which the driver sent at connect, then this provider's.
    if (!engine_.driver_setup().empty()) setup_.emplace_back(engine_.driver_setup());
    // Built from the caller's string, not from cs: cs already holds the merged ConnSettings, and
    // reading that again would add the client_encoding statement a second time.
    if (std::string c = connect_statements(settings.connection_string, kind); !c.empty())
      setup_.push_back(c);
    std::size_t sent = setup_.size();
    if (engine_.kind() == Kind::Sqlite) {
      try {
        // Calls one of the module's functions now, so that a module that did not load fails the
        // connect with its path in the message, not some later statement.
        run_simple("SELECT tessela_getdate()");
      } catch (const Failure& f) {
        throw Failure(dberr::kOther,
                      "O driver ODBC do SQLite não carregou as funções do dialeto (" +
                          sqlite_extension_path() + ", pela opção LoadExt): " + f.description());
      }
      setup_.emplace_back("PRAGMA foreign_keys=ON");
      setup_.emplace_back("PRAGMA journal_mode=WAL");
    }
    for (std::size_t i = sent; i < setup_.size(); ++i) run_simple(setup_[i]);
    set_command_timeout(settings.command_timeout);
    // Read last, because the set-up changes settings the probe reports, such as foreign_keys and
    // journal_mode on SQLite. A value taken earlier could differ from the one recycle reads, and
    // the connection would then be refused for the pool.
    probe_ = read_probe();
  } catch (const Failure& f) {
    // The statement goes before the connection: SQLDisconnect frees the connection's statement
    // handles, and statement_ must not be left holding one of them.
    statement_.reset();
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbc_ = nullptr;
    throw Failure(f.number(), f.description() + " (conexão " +
                                  mask_connection_string(settings.connection_string) + ")");
  }
}

Session::~Session() {
  statement_.reset();
  if (dbc_) {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
}

// Zero or less means no limit. SQLite wants milliseconds in an int: 30 becomes 30000, while 0
// becomes INT_MAX, since a busy_timeout of 0 would give up at once. Above INT_MAX / 1000, which is
// 2147483 seconds, the product would overflow, so INT_MAX is used there too.
void Session::set_command_timeout(int seconds) {
  timeout_ = seconds < 0 ? 0 : seconds;
  // SQLite waits for another connection's lock in its busy handler, which no cancel reaches.
  if (engine_.kind() == Kind::Sqlite)
    run_simple("PRAGMA busy_timeout = " + std::to_string(timeout_ == 0 || timeout_ > INT_MAX / 1000
                                                             ? INT_MAX
                                                             : timeout_ * 1000));
}

// The body executes the statement itself; sql is used here only for the trace, params for binding
// and the trace. The result is the count the body returns. Once the body has been tried the handle
// is reset whether it succeeded or threw, so that the next run finds it free.
long Session::run_body(const std::string& sql, std::span<const Variant> params, bool bind,
                       long (*call)(void*, Statement&), void* body) {
  if (lost_) throw lost_connection_failure();
  Statement& st = *statement_;
  // The driver is told only when the value differs from the last one it took. applied_timeout_
  // changes after the check, so a refused value is tried again next time.
  if (applied_timeout_ != timeout_ && driver_times_out_) {
    st.check(SQLSetStmtAttr(st.handle(), SQL_ATTR_QUERY_TIMEOUT,
                            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout_)), 0));
    applied_timeout_ = timeout_;
  }
  const bool traced = trace::active();
  const auto started =
      traced ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  auto record = [&](long rows, std::int32_t number) {
    trace::record({id_, sql, params, std::chrono::steady_clock::now() - started, rows, number});
  };
  // A driver that honours the time-out is given a second to end the statement itself (the
  // connection stays usable); past it the server is taken to have stopped answering.
  const bool by_socket = driver_times_out_ && socket_.known();
  // With a time-out of 30, a driver that ignores the attribute is watched for 30 seconds through
  // the statement handle; one that honours it is watched for 31 through the socket, or not at all
  // when the socket is unknown.
  const bool watched = timeout_ > 0 && (!driver_times_out_ || by_socket);
  long rows = 0;
  try {
    if (watched) {
      std::chrono::milliseconds after =
          std::chrono::seconds(timeout_) + std::chrono::seconds(by_socket ? 1 : 0);
      watchdog_.arm(st.handle(), after, by_socket ? socket_ : DriverSocket{});
    }
    if (bind) st.bind(params);
    rows = call(body, st);
    // disarm tells whether the watchdog fired, which can happen just as the body ends. The rows
    // still count, but after an action on the socket lost_ bars further statements.
    if (watched && watchdog_.disarm() && by_socket) lost_ = true;
    st.reset();
  } catch (const Failure& f) {
    // Disarmed before the reset, so that the watchdog cannot act on a handle that has moved on to
    // other work. If it fired, the driver's error is only a consequence, so the caller gets
    // kTimeout with that error's text inside.
    bool fired = watched && watchdog_.disarm();
    if (fired && by_socket) lost_ = true;
    st.reset();
    Failure out = fired ? Failure(dberr::kTimeout,
                                  "Tempo limite do comando esgotado (" + std::to_string(timeout_) +
                                      " s); o comando foi cancelado (" + f.description() + ")")
                        : f;
    if (traced) record(-1, out.number());
    throw out;
  } catch (...) {
    if (watched) watchdog_.disarm();
    st.reset();
    throw;
  }
  if (traced) record(rows, 0);
  return rows;
}

void Session::run_simple(const std::string& sql) {
  run(sql, {}, [&](Statement& st) -> long {
    if (!st.execute(sql)) return 0;
    // One entry of setup_ can hold several statements, such as the two SETs of driver_setup; their
    // results are all stepped through before the handle is reset.
    while (st.more_results()) {
    }
    return 0;
  });
}

std::string Session::translate(std::string_view text, std::span<const Variant> params) const {
  std::string sql = engine_.rewrite(text);
  // Counted after the rewrite, because that is the text the driver sees. Three markers with two
  // values fail here, before anything is sent; with no values at all the count is not checked.
  if (!params.empty()) {
    std::size_t n = count_markers(sql);
    if (n != params.size()) {
      throw Failure(dberr::kOther, "O comando tem " + std::to_string(n) +
                                       " marcador(es) de parâmetro (?) e recebeu " +
                                       std::to_string(params.size()) + " valor(es)");
    }
  }
  return sql;
}

// A quote character inside the name is doubled: with " as the quote, a"b becomes "a""b".
std::string Session::quote(std::string_view name) const {
  std::string out(1, quote_char_);
  for (char c : name) {
    out += c;
    if (c == quote_char_) out += c;
  }
  return out + quote_char_;
}

long Session::execute(std::string_view text, std::span<const Variant> params, bool native) {
  // A native text skips the rewrite and, with it, the comparison of markers and values.
  std::string sql = native ? std::string(text) : translate(text, params);
  check_marker_widths(sql, params);
  long changed = run(sql, params, [&](Statement& st) -> long {
    if (!st.execute(sql)) return 0;  // SQL_NO_DATA: a searched write that matched nothing
    long n = 0;
    do {
      // Only results without columns count, and a driver's -1 for an unknown count adds 0. An
      // UPDATE of 3 rows, a SELECT and a DELETE of 2 give 5.
      if (st.column_count() == 0) n += std::max(0L, st.row_count());
    } while (st.more_results());
    return n;
  });
  forget_tables_if_changed(text);
  return changed;
}

std::vector<Session::Origin> Session::driver_origins(Statement& st, std::size_t columns) {
  std::vector<Origin> out(columns);
  for (std::size_t i = 0; i < columns; ++i) {
    int c = static_cast<int>(i + 1);
    out[i].table = st.attribute(c, SQL_DESC_BASE_TABLE_NAME);
    // An expression has no base table; its entry stays empty but keeps its place, so that entry i
    // still describes column i.
    if (out[i].table.empty()) continue;
    out[i].column = st.attribute(c, SQL_DESC_BASE_COLUMN_NAME);
    out[i].schema = st.attribute(c, SQL_DESC_SCHEMA_NAME);
  }
  return out;
}

// The SQLite driver names a column's label as its base column; SQLite itself knows the
// origin (tessela_columns, of the module the driver loaded).
std::vector<Session::Origin> Session::sqlite_origins(const std::string& sql) {
  std::vector<Origin> out;
  std::string described;
  Variant text(sql);
  const std::string probe = "SELECT tessela_columns(?)";
  run(probe, std::span<const Variant>(&text, 1), [&](Statement& s) -> long {
    s.execute(probe);
    ResultSet r;
    s.describe(r.columns);
    if (s.read_rows(r, 1) == 1 && r.cells[0].kind == Cell::kText) described = r.text(r.cells[0]);
    return 1;
  });
  // One line per column, table and column name parted by a tab. A line without both names still
  // adds an empty entry to keep the positions: "orders\tid", an empty line and "orders\ttotal"
  // give three entries, the second empty.
  std::size_t at = 0;
  while (at < described.size()) {
    std::size_t end = described.find('\n', at);
    if (end == std::string::npos) end = described.size();
    std::string_view line(described.data() + at, end - at);
    at = end + 1;
    Origin& o = out.emplace_back();
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0 || tab + 1 == line.size()) continue;
    o.table = std::string(line.substr(0, tab));
    o.column = std::string(line.substr(tab + 1));
  }
  return out;
}

// Works on a statement of its own, outside run_body, so statement_ is left alone and nothing is
// traced. The reference it returns is good only until tables_ is cleared.
const Session::Table& Session::table(const std::string& schema, const std::string& name) {
  std::string key = schema + "." + name;
  if (auto it = tables_.find(key); it != tables_.end()) return it->second;
  Table t;
  t.target = schema.empty() ? quote(name) : quote(schema) + "." + quote(name);
  Statement st(dbc_, context_);
  std::string s = schema;
  std::string n = name;
  SQLRETURN rc = SQLPrimaryKeys(
      st.handle(), nullptr, 0, s.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(s.data()),
      s.empty() ? 0 : SQL_NTS, reinterpret_cast<SQLCHAR*>(n.data()), SQL_NTS);
  st.check(rc);
  std::vector<std::pair<int, std::string>> key_columns;
  ResultSet r;
  st.describe(r.columns);
  // SQLPrimaryKeys gives the column name as its fourth column and the place in the key as its
  // fifth. Cells lie row after row, hence row times the column count plus 3 or 4.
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
  // Puts the columns in key order whatever order the rows came in: (2, line) and (1, order_id)
  // become order_id, line.
  std::sort(key_columns.begin(), key_columns.end());
  for (auto& [seq, column] : key_columns) t.key.push_back(std::move(column));
  if (engine_.kind() == Kind::Sqlite) {  // a catalog look, as the key's: not traced
    st.reset();
    const Variant v(name);
    st.bind(std::span<const Variant>(&v, 1));
    st.execute("SELECT name, type FROM pragma_table_info(?) ORDER BY cid");
    ResultSet cols;
    st.describe(cols.columns);
    st.read_rows(cols, 0);
    for (std::size_t row = 0; row < cols.rows(); ++row) {
      const Cell& n = cols.cells[row * 2];
      const Cell& declared = cols.cells[row * 2 + 1];
      // Added even when the name or type is not text, because check_marker_widths finds columns by
      // their place in this list, which follows cid.
      ColumnInfo& c = t.widths.emplace_back();
      if (n.kind == Cell::kText) c.name = cols.text(n);
      if (declared.kind == Cell::kText)
        c.width = sqlite::declared_width(std::string(cols.text(declared)).c_str());
    }
  }
  return tables_.emplace(std::move(key), std::move(t)).first->second;
}

void Session::query_sets(std::string_view text, std::span<const Variant> params, int max_rows,
                         std::vector<ResultSet>& out) {
  std::string sql = translate(text, params);
  check_marker_widths(sql, params);
  // Cleared only after the translation and the width check, so a failure in either leaves the
  // caller's sets untouched.
  out.clear();
  run(sql, params, [&](Statement& st) -> long {
    if (!st.execute(sql)) return 0;
    long rows = 0;
    do {
      if (st.column_count() > 0) {
        // Each result with columns becomes a set of its own and max_rows limits each one
        // separately; results without columns add nothing.
        ResultSet& set = out.emplace_back();
        st.describe(set.columns);
        rows += static_cast<long>(st.read_rows(set, max_rows));
      }
    } while (st.more_results());
    return rows;
  });
  forget_tables_if_changed(text);
}

void Session::query(std::string_view text, std::span<const Variant> params,
                    const QueryOptions& options, ResultSet& out) {
  std::string sql = translate(text, params);
  check_marker_widths(sql, params);
  out.clear();
  // SQLite is asked before the statement runs: the reused handle is busy while it does.
  const bool ask_sqlite = options.for_update && engine_.kind() == Kind::Sqlite;
  std::vector<Origin> described;
  if (ask_sqlite) described = sqlite_origins(sql);
  run(sql, params, [&](Statement& st) -> long {
    if (!st.execute(sql)) return 0;
    bool have_rows = false;
    long rows = 0;
    do {
      // Only the first result with columns is kept; later ones are stepped over, while the row
      // counts of writes add up in out.changed.
      if (!have_rows && st.column_count() > 0) {
        have_rows = true;
        st.describe(out.columns);
        if (options.for_update && !ask_sqlite) described = driver_origins(st, out.columns.size());
        rows = static_cast<long>(st.read_rows(out, options.max_rows));
      } else if (st.column_count() == 0) {
        out.changed += std::max(0L, st.row_count());
      }
    } while (st.more_results());
    return rows;
  });
  forget_tables_if_changed(text);
  if (!options.for_update) return;
  // One table, each of its columns read once: a row can be found again to write it.
  std::string schema, table;
  bool one_table = true;
  for (std::size_t i = 0; i < out.columns.size(); ++i) {
    const Origin& o = i < described.size() ? described[i] : Origin{};
    if (o.table.empty() || o.column.empty()) continue;
    out.columns[i].origin = o.column;
    if (table.empty()) {
      table = o.table;
      schema = o.schema;
    } else if (!text::iequals(table, o.table) || !text::iequals(schema, o.schema)) {
      one_table = false;
    }
    // A column read twice, as in SELECT id, id AS other, would leave two values for one column
    // when the row is written back, so the set does not count as one table.
    for (std::size_t j = 0; j < i; ++j)
      if (text::iequals(out.columns[j].origin, o.column)) one_table = false;
  }
  if (!one_table || table.empty()) return;
  const Table& t = this->table(schema, table);
  out.table = table;
  // A copy, which target can still find after a schema change has cleared tables_.
  written_[table] = t;
  set_widths(t, out.columns);
  std::size_t keys = 0;
  for (auto& c : out.columns) {
    for (const auto& k : t.key) {
      if (!c.origin.empty() && text::iequals(c.origin, k)) {
        c.key = true;
        ++keys;
      }
    }
  }
  // The whole key must be among the columns. With a key of order_id and line, a query that reads
  // only order_id counts 1 of 2: that column is marked as key, but the set is not keyed.
  out.keyed = !t.key.empty() && keys == t.key.size();
}

// Looks at the first significant word of each statement, as first turns true again after a
// semicolon: "INSERT ...; DROP TABLE t" is noticed, a CREATE further inside a statement is not.
// Everything kept is dropped, since one change can affect other tables and views.
void Session::forget_tables_if_changed(std::string_view text) {
  dialect::Lexer lexer(text);
  dialect::Token t;
  bool first = true;
  while (lexer.next(t)) {
    if (!t.significant()) continue;
    if (first && (t.is_word("CREATE") || t.is_word("DROP") || t.is_word("ALTER"))) {
      tables_.clear();
      shapes_.clear();
      return;
    }
    first = t.is(';');
  }
}

void Session::set_widths(const Table& t, std::vector<ColumnInfo>& columns) {
  for (auto& c : columns)
    for (const auto& w : t.widths)
      if (!c.origin.empty() && text::iequals(c.origin, w.name)) c.width = w.width;
}

// SQLite does not enforce declared lengths, so the values are checked here before the statement
// runs. Nothing is checked unless the targets found match the values in number. By position, 2
// means the third declared column and a negative number means no column; otherwise the column is
// found by its name.
void Session::check_marker_widths(const std::string& sql, std::span<const Variant> params) {
  if (engine_.kind() != Kind::Sqlite || params.empty()) return;
  sqlite::MarkerTargets m = sqlite::marker_targets(sql);
  if (m.table.empty() || m.columns.size() != params.size()) return;
  const Table& t = table("", m.table);
  for (std::size_t k = 0; k < params.size(); ++k) {
    if (m.by_position) {
      auto at = static_cast<std::size_t>(m.positions[k]);
      if (m.positions[k] >= 0 && at < t.widths.size()) check_width(t.widths[at], params[k]);
    } else {
      for (const auto& w : t.widths)
        if (!m.columns[k].empty() && text::iequals(w.name, m.columns[k])) check_width(w, params[k]);
    }
  }
}

const Session::Shape& Session::shape(std::string_view name) {
  // Orders and ORDERS share one entry.
  std::string name_key = text::upper(name);
  if (auto it = shapes_.find(name_key); it != shapes_.end()) return it->second;
  std::string written = plain_name(name) ? std::string(name) : quote(name);
  // The condition is never true, so the columns are described without fetching a row.
  std::string probe = "SELECT * FROM " + written + " WHERE 1 = 0";
  Shape s;
  s.select = "SELECT * FROM " + written;
  std::string base, schema;
  run(probe, {}, [&](Statement& st) -> long {
    st.execute(probe);
    st.describe(s.columns);
    if (!s.columns.empty() && engine_.kind() != Kind::Sqlite) {
      base = st.attribute(1, SQL_DESC_BASE_TABLE_NAME);
      schema = st.attribute(1, SQL_DESC_SCHEMA_NAME);
    }
    return 0;
  });
  // Writes go to the named table or view itself, by the names it gives its columns.
  for (auto& c : s.columns) c.origin = c.name;
  std::string type;
  if (engine_.kind() == Kind::Sqlite) {
    Variant v(std::string{name});
    // Gives the name as the schema spells it, and whether it is a table or a view; a view also
    // gets a base here, but its type keeps it from the row id search below.
    const std::string look = "SELECT name, type FROM sqlite_schema WHERE name = ? COLLATE NOCASE";
    run(look, std::span<const Variant>(&v, 1), [&](Statement& st) -> long {
      st.execute(look);
      ResultSet r;
      st.describe(r.columns);
      if (st.read_rows(r, 1) == 1 && r.cells[0].kind == Cell::kText &&
          r.cells[1].kind == Cell::kText) {
        base = r.text(r.cells[0]);
        type = r.text(r.cells[1]);
      }
      return 1;
    });
  }
  std::vector<std::string> key;
  if (!base.empty()) {
    const Table& t = table(schema, base);
    key = t.key;
    s.table = base;
    written_[base] = t;
    set_widths(t, s.columns);
  } else {
    s.table = std::string(name);  // a view: statements name it as written
    written_[s.table] = Table{written, {}};
  }
  for (auto& c : s.columns)
    for (const auto& k : key)
      if (text::iequals(c.origin, k)) c.key = true;
  s.keyed = !key.empty();
  if (key.empty() && engine_.kind() == Kind::Sqlite && text::iequals(type, "table")) {
    // No declared key: the row id finds the row again, as a column the set does not show.
    for (const char* alias : {"rowid", "_rowid_", "oid"}) {
      // A real column named like an alias hides it: a table with a column rowid is read by _rowid_
      // instead. The hidden column goes last, matching its place in the new SELECT. With all three
      // names taken the shape stays without a key.
      bool taken = false;
      for (const auto& c : s.columns) taken = taken || text::iequals(c.origin, alias);
      if (taken) continue;
      ColumnInfo hidden;
      hidden.name = hidden.origin = alias;
      hidden.upper = text::upper(alias);
      hidden.type = VarType::Long;
      hidden.key = hidden.hidden = true;
      s.columns.push_back(std::move(hidden));
      s.select = "SELECT *, " + std::string(alias) + " FROM " + written;
      s.keyed = true;
      break;
    }
  }
  return shapes_.emplace(std::move(name_key), std::move(s)).first->second;
}

// SQLite numbers its schema's versions, whoever changed it: one in-process read tells whether a
// kept shape may be stale. Other engines tell it when a read finds other columns (read_table).
void Session::forget_tables_if_schema_changed() {
  if (engine_.kind() != Kind::Sqlite) return;
  const std::string sql = "PRAGMA schema_version";
  std::string version;
  run(sql, {}, [&](Statement& st) -> long {
    st.execute(sql);
    ResultSet r;
    st.describe(r.columns);
    if (st.read_rows(r, 1) == 1) {
      const Cell& c = r.cells[0];
      version = c.kind == Cell::kInteger ? std::to_string(c.integer) : std::string(r.text(c));
    }
    return 0;
  });
  // schema_version_ starts out unlike any number read, so the first call clears too; after that
  // only a changed number does.
  if (version == schema_version_) return;
  schema_version_ = version;
  // The driver describes a statement as SQLite compiled it, before SQLite reads a schema that
  // changed elsewhere; a read of the schema table makes it read it.
  run_simple("SELECT 1 FROM sqlite_schema WHERE 0");
  tables_.clear();
  shapes_.clear();
}

void Session::describe_table(std::string_view table, ResultSet& out) {
  // Has to come first, because shape answers from what it kept without asking the database.
  forget_tables_if_schema_changed();
  const Shape& s = shape(table);
  out.clear();
  out.columns = s.columns;
  out.table = s.table;
  out.keyed = s.keyed;
}

void Session::read_table(std::string_view table, int max_rows, ResultSet& out) {
  // A kept shape that no longer matches what the engine reads was changed by another
  // connection: it is described anew and the read runs once more.
  for (int attempt = 0;; ++attempt) {
    const Shape& s = shape(table);
    out.clear();
    out.table = s.table;
    out.keyed = s.keyed;
    std::vector<ColumnInfo> columns = s.columns;
    std::string select = s.select;
    bool same = true;
    run(select, {}, [&](Statement& st) -> long {
      st.execute(select);
      st.describe(out.columns);
      // Compares the kept columns with those just described by place and name, a hidden one by
      // place alone. On a mismatch the body returns before reading rows, which would otherwise be
      // filed under the wrong columns.
      for (std::size_t c = 0; c < columns.size() && same; ++c)
        same = c < out.columns.size() &&
               (columns[c].hidden || text::iequals(columns[c].name, out.columns[c].name));
      same = same && out.columns.size() == columns.size();
      if (!same) return 0;
      // The kept columns replace the described ones because they carry the key, origin and hidden
      // marks that the driver's description lacks.
      out.columns = columns;
      return static_cast<long>(st.read_rows(out, max_rows));
    });
    if (same) return;
    tables_.clear();
    shapes_.clear();
    // The first mismatch clears what was kept and goes round again; a second one, against a shape
    // described a moment ago, ends in a failure.
    if (attempt == 1)
      throw Failure(dberr::kOther, "A tabela " + std::string(table) +
                                       " mudou de estrutura enquanto estava aberta");
  }
}

// A table that query or shape has met gets the text stored for it, such as "sales"."orders" with
// its schema; other names are used as they are, or quoted when they need it.
std::string Session::target(std::string_view table) const {
  auto it = written_.find(std::string(table));
  if (it != written_.end()) return it->second.target;
  return plain_name(table) ? std::string(table) : quote(table);
}

// False means the connection cannot be handed on. An open transaction is ended first, because
// PostgreSQL refuses DISCARD ALL inside one and the probe should see the session without it.
bool Session::recycle() {
  tables_.clear();
  shapes_.clear();
  written_.clear();
  forget_transactions();  // a caller's transaction left open is rolled back here
  if (lost_ || engine_.session_reset().empty()) return false;
  if (engine_.kind() == Kind::Sqlite) {
    // The SQLite driver ignores SQLEndTran for a transaction a statement began.
    SQLHSTMT h = statement_->handle();
    // The result is ignored on purpose: with no transaction open, the usual case, SQLite answers
    // ROLLBACK with an error.
    SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>("ROLLBACK")), SQL_NTS);
    SQLFreeStmt(h, SQL_CLOSE);
  } else if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK))) {
    // psqlODBC follows the server's transaction state: this rolls back a BEGIN left open.
    return false;
  }
  try {
    // Compared before the reset, which would wipe the evidence: DISCARD ALL restores the search
    // path and drops temporary tables, while the driver may still remember what it learned from
    // them.
    if (read_probe() != probe_) return false;
    run_simple(std::string(engine_.session_reset()));
    for (const auto& s : setup_) run_simple(s);
    // A driver that sends the time-out to the server only when it changes (psqlODBC) still
    // believes in the one the reset undid: under two others it sends one for sure.
    if (driver_times_out_) {
      const int kept = timeout_;
      // If the driver last sent 1, the ping under 1 may send nothing but the one under 0 does.
      // Both sides then agree on 0, and the restored value goes out with the next statement.
      for (int t : {1, 0}) {
        timeout_ = t;
        run_simple(std::string(engine_.ping()));
      }
      timeout_ = kept;
    }
  } catch (const Failure&) {
    return false;
  }
  return true;
}

// Flattens the row into one text that can be compared. Each value is followed by a separator,
// without which 1, 23 and 12, 3 would read the same, and NULL gets a character of its own to
// differ from an empty text. An engine without a probe gives an empty text, which equals itself in
// recycle.
std::string Session::read_probe() {
  const std::string sql(engine_.session_probe());
  if (sql.empty()) return {};
  std::string out;
  run(sql, {}, [&](Statement& st) -> long {
    st.execute(sql);
    ResultSet r;
    st.describe(r.columns);
    if (st.read_rows(r, 1) != 1) throw Failure(dberr::kOther, "A sessão não pôde ser lida");
    for (const Cell& c : r.cells) {
      switch (c.kind) {
        case Cell::kInteger:
          out += std::to_string(c.integer);
          break;
        case Cell::kReal:
          out += std::to_string(c.real);
          break;
        case Cell::kText:
        case Cell::kBlob:
          out += r.text(c);
          break;
        case Cell::kNull:
          out += "\x01";
          break;
      }
      out += '\x1f';
    }
    return 1;
  });
  return out;
}

bool Session::alive() {
  if (lost_) return false;
  // The attribute is asked first as it can settle the matter without a statement; a driver that
  // does not support it leaves the answer to the ping.
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
      dead == SQL_CD_TRUE)
    return false;
  // The attribute only learns of a dead server from a failed call: one round trip proves it.
  try {
    run_simple(std::string(engine_.ping()));
  } catch (const Failure&) {
    return false;
  }
  return true;
}

}  // namespace tessela::rs::odbc
